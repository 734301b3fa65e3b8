// The analytics front: nothing leaves the interface without the user's
// consent (the setting tel.enabled), and every event carries the
// installation's id (tel.installId). Both settings are plain texts.
import { invoke } from '../../../bridge/core';
import { logWarn } from '../../../lib/log';
import { fetchStoredSetting, writeSetting } from './settings';
import { onPageReset } from '../../../lib/pageState';

export type Consent = 'granted' | 'denied' | 'unset';

/** Every analytics event of the interface with its properties. */
export interface AnalyticsEvents {
  app_opened: { cold_start_ms: number; consent_just_granted?: boolean };
  app_closed: { session_duration_ms: number };
  perf_sample: { mem_mb: number; cpu_pct: number; in_call?: boolean };
  render_error: { error_name: string; error_message: string; component_stack: string };
  softkey_pressed: { position: number; action_type: string };
  click_to_call: { scheme: string; source: string };
  provisioning_bootstrap_applied: { accounts: number; contacts: number };
  provisioning_bootstrap_failed: { reason: string };
  provisioning_synced: { success: boolean; contacts_imported?: number | null };
  settings_tab_opened: { tab: string };
  sip_register_attempt: { transport: string; has_proxy: boolean; auto: boolean } | { manual: boolean };
  sip_register_success: Record<string, never>;
  sip_register_failed: Record<string, never>;
  sip_unregister: { account_id_hash: string };
  sip_transfer_status: { status_code: number; accepted: boolean };
  dnd_toggled: { enabled: boolean };
  call_started: { direction: string; contact_known: boolean; call_waiting?: boolean };
  call_failed: { direction: string; reason: string };
  call_answered: { direction: string; ring_ms: number };
  call_missed: { ring_ms: number };
  call_ended: {
    direction: string;
    duration_s: number;
    answered: boolean;
    codec?: string | null;
    transport?: string | null;
    clock_rate?: number | null;
    jitter_mean_ms?: number | null;
    jitter_max_ms?: number | null;
    rtt_mean_ms?: number | null;
    packet_loss_pct?: number | null;
    rx_packets?: number | null;
    features_used?: string[];
  };
  call_feature_used: { feature: string; direction: string };
  agent_logged_in: { auto_login: boolean };
  agent_login_failed: { reason: string };
  agent_logged_out: Record<string, never>;
  agent_acw_opened: { had_context: boolean };
  agent_acw_saved: Record<string, never>;
}

export type AnalyticsEvent = keyof AnalyticsEvents;
export type FlatProps = Record<string, string | number>;

/** Properties as the analytics plug-in takes them: flat texts and numbers. */
export function flattenProps(props: Record<string, unknown>): FlatProps {
  const out: FlatProps = {};
  for (const [key, value] of Object.entries(props)) {
    if (value === null || value === undefined) continue;
    if (typeof value === 'string' || typeof value === 'number') out[key] = value;
    else if (typeof value === 'boolean') out[key] = value ? 1 : 0;
    else if (Array.isArray(value)) out[key] = value.join(',');
    else if (typeof value === 'object') out[key] = JSON.stringify(value);
    else out[key] = String(value);
  }
  return out;
}

function uuidV4(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// Unreadable consent counts as never asked; an unreadable id makes a new one.
async function readStored(key: 'tel.enabled' | 'tel.installId'): Promise<string | null> {
  try {
    return (await fetchStoredSetting(key)) ?? null;
  } catch {
    return null;
  }
}

const loadedAt = typeof performance !== 'undefined' ? performance.now() : Date.now();

// A build without an analytics service sends nothing, whatever the choice.
async function readAvailable(): Promise<boolean> {
  try {
    return await invoke('telemetry_available');
  } catch {
    return false;
  }
}

class TelemetryService {
  consent: Consent = 'unset';
  /** Whether this build has an analytics service at all. */
  available = false;
  installId = '';
  isActive = false;
  private started: Promise<void> | null = null;
  private release!: () => void;
  private readonly ready = new Promise<void>((resolve) => (this.release = resolve));

  /** Reads the consent and the installation id (making one on the first start); once per page. */
  init(): Promise<void> {
    this.started ??= (async () => {
      const [enabled, available] = await Promise.all([readStored('tel.enabled'), readAvailable()]);
      this.available = available;
      this.consent = enabled === 'true' ? 'granted' : enabled === 'false' ? 'denied' : 'unset';
      const stored = await readStored('tel.installId');
      if (stored) {
        this.installId = stored;
      } else {
        this.installId = uuidV4();
        await writeSetting('tel.installId', this.installId).catch((error) => logWarn('installation id not stored', error));
      }
      this.isActive = this.consent === 'granted';
      this.release();
    })();
    return this.started;
  }

  whenReady(): Promise<void> {
    return this.ready;
  }

  /** Whether the user is to be asked: never where there is nothing to agree to. */
  asksConsent(): boolean {
    return this.available && this.consent === 'unset';
  }

  async setConsent(granted: boolean): Promise<void> {
    this.consent = granted ? 'granted' : 'denied';
    this.isActive = granted;
    await writeSetting('tel.enabled', granted ? 'true' : 'false');
  }

  capture<E extends AnalyticsEvent>(name: E, props?: AnalyticsEvents[E]): void {
    if (!this.isActive) return;
    const flat = { ...flattenProps((props ?? {}) as Record<string, unknown>), install_id: this.installId };
    // Analytics never reach the user: an event the plug-in refuses is dropped.
    invoke('plugin:analytics|track_event', { event: name, props: flat }).catch(() => {});
  }

  flush(): void {
    this.capture('app_closed', { session_duration_ms: Math.round(now() - loadedAt) });
  }

  async samplePerf(extra: { in_call?: boolean } = {}): Promise<void> {
    if (!this.isActive) return;
    try {
      const perf = await invoke('telemetry_get_perf');
      const round = (n: number) => Math.round(n * 10) / 10;
      this.capture('perf_sample', { mem_mb: round(perf.mem_mb), cpu_pct: round(perf.cpu_pct), ...extra });
    } catch {
      // A sample that cannot be taken is skipped.
    }
  }
}

function now(): number {
  return typeof performance !== 'undefined' ? performance.now() : Date.now();
}

export const telemetryService = new TelemetryService();
// A new page has read no consent yet; the read under way, if any, goes on.
onPageReset(() => Object.assign(telemetryService, { consent: 'unset', available: false, installId: '', isActive: false }));

/** A fresh front, for tests that start the page anew. */
export function createTelemetryService(): TelemetryService {
  return new TelemetryService();
}
export type { TelemetryService };

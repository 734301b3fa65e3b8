// Everything the main window runs that belongs to no one screen: bringing
// the engine up and registering, the periodic work, the core's and the
// browser's events, the softkeys and the window geometry. Every step catches
// its own failures and logs them, so a failed step never stops a later one.
import type { Softkey } from './bridge/commands';
import { currentWindow, invoke, listen, openExternal } from './bridge/core';
import { pressKey, transferBlind } from './calls/actions';
import { placeCall } from './calls/placeCall';
import { dialAccountId, startCallFlows } from './calls/start';
import { quitProgram } from './components/layout/quit';
import { toast } from './lib/toast';
import { i18n } from './i18n';
import { parseDeepLink } from './lib/deepLink';
import { dndScheduled } from './lib/dndWindow';
import { logError, logWarn } from './lib/log';
import { isCriticalUpdate } from './lib/version';
import { loadAccounts } from './services/accounts';
import { autoAnswer } from './services/autoAnswer';
import { agentService } from './services/agentService';
import { layoutChoice } from './services/layout';
import { provisioning } from './services/provisioning';
import { appLock } from './services/security';
import { themeChoice } from './services/theme';
import { resendAudioSettings, resendWebhook } from './services/engineSettings';
import { mediaService } from './services/mediaService';
import { miscService } from './services/miscService';
import { registerOnStartAccounts as registerEach } from './services/registration';
import { sipService } from './services/sipService';
import { telemetryService } from './services/telemetryService';
import { updaterService } from './services/updaterService';
import { clearGeometrySaveBlock, geometrySaveBlocked } from './services/windowGeometry';
import { soundPlayer } from './sounds/soundPlayer';
import { SETTING_DEFAULTS, type SettingKey } from './lib/settingsKeys';
import { fetchSetting, writeSetting } from './services/settings';
import { useAccountsStore } from './stores/accountsStore';
import { useCallStore } from './stores/callStore';
import { interfaceBlocked, useCriticalUpdateStore } from './stores/criticalUpdateStore';
import { useLayoutStore } from './stores/layoutStore';
import { useProvisioningStore } from './stores/provisioningStore';
import { useSecurityStore } from './stores/securityStore';

export const PERF_SAMPLE_MS = 300_000;
export const DND_CHECK_MS = 60_000;
export const IDLE_CHECK_MS = 15_000;
export const FIRST_UPDATE_CHECK_MS = 30_000;
export const UPDATE_CHECK_MS = 21_600_000;
export const GEOMETRY_SAVE_MS = 500;

const pageStartedAt = typeof performance !== 'undefined' ? performance.now() : 0;
const sinceStart = () => Math.round((typeof performance !== 'undefined' ? performance.now() : 0) - pageStartedAt);

/** What was started; `stop` clears and detaches all of it, and `alive` turns false. */
class Lifetime {
  alive = true;
  private readonly stops: Array<() => void> = [];
  add(stop: () => void): void {
    if (this.alive) this.stops.push(stop);
    else stop();
  }
  interval(fn: () => void, ms: number): void {
    const id = setInterval(fn, ms);
    this.add(() => clearInterval(id));
  }
  timeout(fn: () => void, ms: number): void {
    const id = setTimeout(fn, ms);
    this.add(() => clearTimeout(id));
  }
  on<K extends keyof WindowEventMap>(target: Window, event: K, fn: (e: WindowEventMap[K]) => void): void {
    target.addEventListener(event, fn);
    this.add(() => target.removeEventListener(event, fn));
  }
  stop(): void {
    this.alive = false;
    this.stops.splice(0).forEach((s) => s());
  }
}

function registerOnStartAccounts(failureText: string, life: Lifetime): Promise<void> {
  return registerEach(failureText, () => life.alive);
}

async function startSip(life: Lifetime): Promise<void> {
  try {
    await sipService.initialize();
    if (!life.alive) return;
    life.add(startCallFlows());
  } catch (error) {
    logError('sip init failed', error);
    return;
  }
  void resendAudioSettings();
  await loadAccounts();
  if (!life.alive) return;
  await registerOnStartAccounts('auto-register failed for ', life);
  const defaultAccountId = useAccountsStore.getState().defaultAccountId;
  if (life.alive && defaultAccountId)
    await invoke('resubscribe_contact_blfs', { defaultAccountId }).catch((e: unknown) =>
      logError('blf resubscribe failed', e),
    );
}

function attachAgentListeners(life: Lifetime): void {
  life.add(((stops) => () => stops.forEach((s) => s()))(agentService.attachListeners()));
}

async function agentAutoLogin(life: Lifetime): Promise<void> {
  try {
    // After a reload the core may hold the session already.
    if (await agentService.getStatus()) return;
    const remembered = await agentService.getRemembered();
    if (!life.alive || !remembered?.autoLogin || !remembered.rememberPassword) return;
    const password = await agentService.getRememberedPassword(remembered.server, remembered.login);
    if (!life.alive || !password) return;
    await agentService.login({ server: remembered.server, login: remembered.login, password, ramal: remembered.ramal });
  } catch (error) {
    logError('agent auto-login failed', error);
  }
}

export async function reconcileAudio(): Promise<void> {
  try {
    const ring = await fetchSetting('audio.ring');
    const choice = typeof ring === 'string' ? ring : '';
    await soundPlayer.setRingOutputDevice(choice === '' ? 'default' : choice);
  } catch (error) {
    logError('ring device failed', error);
  }
  // The core reads, migrates and resolves the stored devices itself.
  await mediaService.applyDevices().catch((error: unknown) => logError('audio reconcile failed', error));
}

export function startDndSchedule(life: Lifetime, now: () => Date = () => new Date()): void {
  let previous: boolean | null = null;
  const check = async () => {
    try {
      const [start, end] = await Promise.all([
        fetchSetting('notif.dndStart'),
        fetchSetting('notif.dndEnd'),
      ]);
      const result = dndScheduled(start, end, now());
      if (result === null || result === previous || !life.alive) return;
      // Only a change of the schedule's answer acts, so a manual switch inside the window stays.
      previous = result;
      if (useCallStore.getState().dnd !== result) {
        useCallStore.getState().setDnd(result);
        await sipService.setDnd(result);
      }
    } catch (error) {
      logError('dnd schedule check failed', error);
    }
  };
  void check();
  life.interval(() => void check(), DND_CHECK_MS);
}

function startProvisioningSync(life: Lifetime): void {
  let stopTimer: (() => void) | null = null;
  const arm = () => {
    stopTimer?.();
    stopTimer = null;
    const { url, syncIntervalMinutes } = useProvisioningStore.getState();
    if (!url || !syncIntervalMinutes || syncIntervalMinutes <= 0) return;
    const id = setInterval(() => {
      void (async () => {
        try {
          await provisioning.sync();
          await loadAccounts();
          await registerOnStartAccounts('bootstrap register failed for ', life);
        } catch (error) {
          logError('provisioning sync failed', error);
        }
      })();
    }, syncIntervalMinutes * 60_000);
    stopTimer = () => clearInterval(id);
  };
  arm();
  life.add(
    useProvisioningStore.subscribe((s, p) => {
      if (s.url !== p.url || s.syncIntervalMinutes !== p.syncIntervalMinutes) arm();
    }),
  );
  life.add(() => stopTimer?.());
}

function startNetworkWatch(life: Lifetime): void {
  life.on(window, 'offline', () => {
    logWarn('network offline');
    toast(i18n.t('errors.networkOffline', 'Sem conexão de rede'), 'error');
    const store = useCallStore.getState();
    for (const id of Object.keys(store.registrations)) store.setAccountRegistration(id, 'failed');
  });
  life.on(window, 'online', () => {
    toast(i18n.t('errors.networkRestored', 'Conexão restaurada'), 'success');
    void registerOnStartAccounts('re-register after online failed for ', life);
  });
}

function startGeometrySave(life: Lifetime): void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const save = async () => {
    if (geometrySaveBlocked()) return;
    clearGeometrySaveBlock();
    try {
      const [size, position] = await Promise.all([currentWindow.innerSize(), currentWindow.outerPosition()]);
      const state = { width: size.width, height: size.height, x: position.x, y: position.y };
      await writeSetting('window.state', state);
    } catch {
      // A geometry that cannot be read is simply not saved.
    }
  };
  const later = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => void save(), GEOMETRY_SAVE_MS);
  };
  life.add(listen('window:resized', later));
  life.add(listen('window:moved', later));
  life.add(() => timer && clearTimeout(timer));
}

function startPerfSamples(life: Lifetime): void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const follow = () => {
    const active = useCallStore.getState().activeCall?.state === 'active';
    if (active && !timer) timer = setInterval(() => void telemetryService.samplePerf({ in_call: true }), PERF_SAMPLE_MS);
    if (!active && timer) {
      clearInterval(timer);
      timer = null;
    }
  };
  follow();
  life.add(useCallStore.subscribe(follow));
  life.add(() => timer && clearInterval(timer));
}

const URL_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:', 'sip:', 'sips:']);

export async function runSoftkey(key: Softkey): Promise<void> {
  const value = key.actionValue ?? '';
  const call = useCallStore.getState().activeCall;
  switch (key.actionType) {
    case 'dial': {
      await placeCall(value, { remoteName: key.label ?? undefined });
      return;
    }
    case 'transfer':
      // On a call the key acts as the call's own control does, and a refusal is shown the same way.
      if (call) await transferBlind(call.id, value);
      return;
    case 'dnd':
      useCallStore.getState().setDnd(true);
      await sipService.setDnd(true).catch((e: unknown) => logError('softkey dnd failed', e));
      return;
    case 'dtmf':
      if (call) await pressKey(call, value);
      return;
    case 'url': {
      let url: URL;
      try {
        url = new URL(value);
      } catch {
        logWarn('softkey url: invalid', value);
        return;
      }
      if (!URL_SCHEMES.has(url.protocol)) {
        logWarn('softkey url: scheme not allowed', url.protocol);
        return;
      }
      await openExternal(url.href).catch((e: unknown) => logError('softkey url failed', e));
      return;
    }
    default:
  }
}

function startSoftkeys(life: Lifetime): void {
  let softkeys: Softkey[] = [];
  miscService.getSoftkeys().then(
    (list) => (softkeys = list),
    (e: unknown) => logError('softkeys load failed', e),
  );
  life.on(window, 'keydown', (event) => {
    const m = /^F(\d)$/.exec(event.key);
    if (!m || interfaceBlocked()) return;
    const position = Number(m[1]);
    const key = softkeys.find((k) => k.position === position && k.isActive);
    if (!key || !key.actionType || !key.actionValue) return;
    event.preventDefault();
    telemetryService.capture('softkey_pressed', { position, action_type: key.actionType });
    void runSoftkey(key);
  });
}

export async function handleDeepLink(urls: readonly string[]): Promise<void> {
  if (urls.length === 0) return;
  const link = parseDeepLink(urls[0]);
  if (!link) {
    logWarn('deep link ignored', urls[0]);
    return;
  }
  if (!dialAccountId()) return;
  telemetryService.capture('click_to_call', { scheme: link.scheme, source: 'protocol' });
  await placeCall(link.target);
}

function startProvisioningEvents(life: Lifetime): void {
  life.add(
    listen('provision:applied', (result) => {
      void (async () => {
        try {
          await provisioning.load();
          await loadAccounts();
          await registerOnStartAccounts('bootstrap register failed for ', life);
          const accounts = result.accountsImported;
          const contacts = result.contactsImported;
          telemetryService.capture('provisioning_bootstrap_applied', { accounts, contacts });
          toast(i18n.t('provisioning.importSuccess', { accounts, contacts }), 'success');
        } catch (error) {
          logError('provision:applied handler failed', error);
        }
      })();
    }),
  );
  life.add(
    listen('provision:failed', (reason) => {
      logWarn('provisioning failed', reason);
      telemetryService.capture('provisioning_bootstrap_failed', { reason });
    }),
  );
}

const FONT_SIZES: Record<string, string> = { small: '13px', medium: '14px', large: '16px' };

async function applyAppearance(): Promise<void> {
  // An unreadable setting is its default.
  const read = <K extends SettingKey>(key: K) => fetchSetting(key).catch(() => SETTING_DEFAULTS[key]);
  const [font, ringtone, holdTone] = await Promise.all([
    read('appearance.fontSize'),
    read('notif.ringtone'),
    read('notif.holdTone'),
  ]);
  document.documentElement.style.fontSize = FONT_SIZES[String(font)] ?? '14px';
  if (String(ringtone) === 'false') soundPlayer.setEnabled(false);
  if (String(holdTone) === 'false') soundPlayer.setCallWaitingEnabled(false);
}

// The core raises some desktop notifications itself and titles them in the
// language it finds stored: the language the page shows is kept there, at
// each start (it may come from the system's preferences) and each change.
function shareLanguage(life: Lifetime): void {
  const store = async () => {
    const shown = i18n.resolvedLanguage ?? i18n.language;
    if (!shown || !life.alive) return;
    try {
      if ((await fetchSetting('appearance.lang')) !== shown) await writeSetting('appearance.lang', shown);
    } catch (error) {
      logWarn('interface language not stored', error);
    }
  };
  const onChange = () => void store();
  i18n.on('languageChanged', onChange);
  life.add(() => i18n.off('languageChanged', onChange));
  void store();
}

function startIdleTracker(life: Lifetime): void {
  const touch = () => useSecurityStore.getState().touch();
  for (const event of ['mousemove', 'keydown', 'mousedown', 'touchstart'] as const) life.on(window, event, touch);
  life.interval(() => {
    const s = useSecurityStore.getState();
    if (s.pinEnabled && !s.isLocked && s.autoLockMinutes > 0 && Date.now() - s.lastActivity >= s.autoLockMinutes * 60_000)
      s.lock();
  }, IDLE_CHECK_MS);
}

function startUpdateChecks(life: Lifetime): void {
  const check = async () => {
    try {
      const info = await updaterService.check();
      if (life.alive && info.available && isCriticalUpdate(info)) useCriticalUpdateStore.setState({ info });
    } catch (error) {
      logError('updater check failed', error);
    }
  };
  life.timeout(() => {
    void check();
    life.interval(() => void check(), UPDATE_CHECK_MS);
  }, FIRST_UPDATE_CHECK_MS);
}

export const AFTER_PAINT_MS = 50;

/**
 * Runs `fn` once the main window has drawn its first frame with its layout:
 * the second frame after the layout is known follows that frame's drawing,
 * and a short wait lets the page finish what it does right after it.
 */
export function afterFirstPaint(life: Lifetime, fn: () => void): void {
  const frame = (next: () => void) =>
    typeof requestAnimationFrame === 'function' ? requestAnimationFrame(next) : setTimeout(next, 0);
  const drawn = () => frame(() => frame(() => life.timeout(fn, AFTER_PAINT_MS)));
  if (useLayoutStore.getState().loaded) {
    drawn();
    return;
  }
  const stop = useLayoutStore.subscribe((state) => {
    if (!state.loaded) return;
    stop();
    drawn();
  });
  life.add(stop);
}

/** Starts the main window's work; answers the function that stops all of it. */
export function startMainWindow(): () => void {
  const life = new Lifetime();
  void layoutChoice.load();
  void (async () => {
    await provisioning.load();
    await autoAnswer.load();
    await appLock.load();
    await themeChoice.load();
  })();
  startIdleTracker(life);
  void telemetryService.whenReady().then(() => {
    if (life.alive && telemetryService.isActive) telemetryService.capture('app_opened', { cold_start_ms: sinceStart() });
  });
  life.on(window, 'beforeunload', () => telemetryService.flush());
  // The core's events can come at any time from now (a bootstrap's result,
  // a session the agent page opens at once): these listeners do not wait.
  attachAgentListeners(life);
  life.add(listen('deep-link://new-url', (urls) => void handleDeepLink(urls)));
  // A close of the main window that is to end the program, handed over by
  // the core: from the first moment, since the user can close at any time.
  life.add(miscService.onCloseRequested(() => void quitProgram()));
  startProvisioningEvents(life);
  // The rest brings the engine up and asks the core for much of its state;
  // it starts, in its order, once the first frame is drawn, so that the
  // frame waits for none of it.
  afterFirstPaint(life, () => {
    startProvisioningSync(life);
    startDndSchedule(life);
    startNetworkWatch(life);
    startGeometrySave(life);
    startPerfSamples(life);
    void startSip(life);
    void agentAutoLogin(life);
    void reconcileAudio();
    if (typeof navigator !== 'undefined' && navigator.mediaDevices?.addEventListener) {
      const onChange = () => void reconcileAudio();
      navigator.mediaDevices.addEventListener('devicechange', onChange);
      life.add(() => navigator.mediaDevices.removeEventListener('devicechange', onChange));
    }
    startSoftkeys(life);
    void applyAppearance();
    shareLanguage(life);
    void resendWebhook();
    startUpdateChecks(life);
  });
  return () => life.stop();
}

export { sinceStart as msSincePageStart, Lifetime };

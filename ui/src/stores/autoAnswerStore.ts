// Auto-answer as the user or the provisioning document sets it. Its two
// settings are plain texts: "true"/"false" and the delay in decimal.
import { create } from 'zustand';
import { logError } from '../lib/log';
import { miscService } from '../services/miscService';
import { fetchSetting, writeSetting } from '../services/settings';
import { useProvisioningStore } from './provisioningStore';

const DEFAULT_DELAY = 3;

interface AutoAnswerState {
  enabled: boolean;
  delaySeconds: number;
  loaded: boolean;
  lockedEnabled: boolean;
  lockedDelay: boolean;
  load(): Promise<void>;
  setEnabled(enabled: boolean): Promise<void>;
  setDelaySeconds(seconds: number): Promise<void>;
  toggle(): Promise<void>;
}

/** A managed value in the text form in which the core stores managed settings. */
export function managedText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'boolean' || typeof value === 'number') return String(value);
  return JSON.stringify(value);
}

function readDelay(text: string | null): number {
  const n = text === null ? NaN : parseInt(text, 10);
  return Number.isNaN(n) || n === 0 ? DEFAULT_DELAY : n;
}

export const useAutoAnswerStore = create<AutoAnswerState>()((set, get) => ({
  enabled: false,
  delaySeconds: DEFAULT_DELAY,
  loaded: false,
  lockedEnabled: false,
  lockedDelay: false,
  async load() {
    // An unreadable setting is the default: auto-answer off.
    const [enabledText, delayText] = await Promise.all([
      fetchSetting('notif.autoAnswer').then(String, () => null),
      fetchSetting('notif.autoDelay').then(String, () => null),
    ]);
    const provisioning = useProvisioningStore.getState();
    const lockedEnabled = provisioning.isSettingManaged('notif.autoAnswer');
    const lockedDelay = provisioning.isSettingManaged('notif.autoDelay');
    const enabledValue = lockedEnabled ? managedText(provisioning.managedSettingValue('notif.autoAnswer')) : enabledText;
    const delayValue = lockedDelay ? managedText(provisioning.managedSettingValue('notif.autoDelay')) : delayText;
    const enabled = enabledValue === 'true';
    const delaySeconds = readDelay(delayValue);
    set({ enabled, delaySeconds, lockedEnabled, lockedDelay, loaded: true });
    await miscService.setAutoAnswer(enabled ? delaySeconds : null).catch((error) => logError('setAutoAnswer failed', error));
  },
  async setEnabled(enabled) {
    if (get().lockedEnabled) return;
    const previous = get().enabled;
    set({ enabled });
    try {
      await writeSetting('notif.autoAnswer', enabled);
    } catch (error) {
      set({ enabled: previous });
      throw error;
    }
    await miscService
      .setAutoAnswer(enabled ? get().delaySeconds : null)
      .catch((error) => logError('setAutoAnswer failed', error));
  },
  async setDelaySeconds(seconds) {
    // NaN would survive the clamp, be stored as "NaN" and reach the core as
    // null, which switches auto-answer off behind a switch that shows it on.
    if (get().lockedDelay || Number.isNaN(seconds)) return;
    const delaySeconds = Math.min(60, Math.max(1, Math.round(seconds)));
    const previous = get().delaySeconds;
    set({ delaySeconds });
    try {
      await writeSetting('notif.autoDelay', delaySeconds);
    } catch (error) {
      set({ delaySeconds: previous });
      throw error;
    }
    if (get().enabled) await miscService.setAutoAnswer(delaySeconds).catch((error) => logError('setAutoAnswer failed', error));
  },
  async toggle() {
    if (get().lockedEnabled) return;
    await get().setEnabled(!get().enabled);
  },
}));

// Every reload of the provisioning state brings fresh managed values: the
// locks and the delay sent to the core follow them.
useProvisioningStore.subscribe((state, previous) => {
  if (state.managedSettings !== previous.managedSettings && useAutoAnswerStore.getState().loaded)
    void useAutoAnswerStore.getState().load();
});

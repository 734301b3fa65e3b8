// Auto-answer's two settings, plain texts "true"/"false" and the delay in
// decimal, and the delay the core answers after (none when it is off).
import { logError } from '../../../lib/log';
import { DEFAULT_AUTO_ANSWER_DELAY, useAutoAnswerStore } from '../store/autoAnswerStore';
import { useProvisioningStore } from '../../provisioning/store/provisioningStore';
import { miscService, fetchSetting, writeSetting } from '../../settings';

/** A managed value in the text form in which the core stores managed settings. */
export function managedText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'boolean' || typeof value === 'number') return String(value);
  return JSON.stringify(value);
}

function readDelay(text: string | null): number {
  const n = text === null ? NaN : parseInt(text, 10);
  return Number.isNaN(n) || n === 0 ? DEFAULT_AUTO_ANSWER_DELAY : n;
}

const store = () => useAutoAnswerStore.getState();
const set = (state: Partial<ReturnType<typeof store>>) => useAutoAnswerStore.setState(state);

export const autoAnswer = {
  async load(): Promise<void> {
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
  async setEnabled(enabled: boolean): Promise<void> {
    if (store().lockedEnabled) return;
    const previous = store().enabled;
    set({ enabled });
    try {
      await writeSetting('notif.autoAnswer', enabled);
    } catch (error) {
      set({ enabled: previous });
      throw error;
    }
    await miscService
      .setAutoAnswer(enabled ? store().delaySeconds : null)
      .catch((error) => logError('setAutoAnswer failed', error));
  },
  async setDelaySeconds(seconds: number): Promise<void> {
    // NaN would survive the clamp, be stored as "NaN" and reach the core as
    // null, which switches auto-answer off behind a switch that shows it on.
    if (store().lockedDelay || Number.isNaN(seconds)) return;
    const delaySeconds = Math.min(60, Math.max(1, Math.round(seconds)));
    const previous = store().delaySeconds;
    set({ delaySeconds });
    try {
      await writeSetting('notif.autoDelay', delaySeconds);
    } catch (error) {
      set({ delaySeconds: previous });
      throw error;
    }
    if (store().enabled) await miscService.setAutoAnswer(delaySeconds).catch((error) => logError('setAutoAnswer failed', error));
  },
  async toggle(): Promise<void> {
    if (store().lockedEnabled) return;
    await autoAnswer.setEnabled(!store().enabled);
  },
};

// Every reload of the provisioning state brings fresh managed values: the
// locks and the delay sent to the core follow them.
useProvisioningStore.subscribe((state, previous) => {
  if (state.managedSettings !== previous.managedSettings && store().loaded) void autoAnswer.load();
});

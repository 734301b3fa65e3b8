// The app lock's PIN and settings: the core keeps the PIN, the settings
// table the rest, and the security store what the screens show.
import type { SettingKey } from '../../../lib/settingsKeys';
import { useSecurityStore, type SecurityConfig } from '../store/securityStore';
import { securityService } from './securityService';
import { fetchSetting, writeSetting } from '../../settings';

const SETTING_OF: Record<keyof SecurityConfig, SettingKey> = {
  lockOnStart: 'security.lock_on_start',
  autoLockMinutes: 'security.auto_lock_minutes',
  requireForHistory: 'security.require_for_history',
  pinEnabled: 'security.pin_enabled',
};

// An unreadable setting counts as none: the lock stays off rather than locking the user out.
async function readJson(key: SettingKey): Promise<unknown> {
  try {
    return await fetchSetting(key);
  } catch {
    return undefined;
  }
}

const set = (state: Partial<ReturnType<typeof useSecurityStore.getState>>) => useSecurityStore.setState(state);

export const appLock = {
  async load(): Promise<void> {
    const [pinEnabled, lockOnStart, minutes, requireForHistory] = await Promise.all([
      securityService.isSet().then((v) => v === true, () => false),
      readJson(SETTING_OF.lockOnStart),
      readJson(SETTING_OF.autoLockMinutes),
      readJson(SETTING_OF.requireForHistory),
    ]);
    const n = typeof minutes === 'number' ? minutes : Number(minutes);
    set({
      pinEnabled,
      lockOnStart: lockOnStart === true,
      autoLockMinutes: minutes !== undefined && minutes !== null && Number.isFinite(n) ? n : 0,
      requireForHistory: requireForHistory === true,
      isLocked: pinEnabled && lockOnStart === true,
      lastActivity: Date.now(),
      loaded: true,
    });
  },
  async setPin(pin: string): Promise<void> {
    await securityService.set(pin);
    set({ pinEnabled: true });
  },
  async changePin(current: string, next: string): Promise<void> {
    await securityService.change(current, next);
  },
  async clearPin(current: string): Promise<void> {
    await securityService.clear(current);
    set({ pinEnabled: false, isLocked: false });
  },
  /** Locks the window now, as the idle lock does. */
  lockNow(): void {
    useSecurityStore.getState().lock();
  },
  async verifyAndUnlock(pin: string): Promise<boolean> {
    const ok = (await securityService.verify(pin)) === true;
    if (ok) set({ isLocked: false, lastActivity: Date.now() });
    return ok;
  },
  async setConfig(config: SecurityConfig): Promise<void> {
    set(config);
    for (const field of Object.keys(SETTING_OF) as Array<keyof SecurityConfig>)
      if (config[field] !== undefined) await writeSetting(SETTING_OF[field], config[field] as never);
  },
};

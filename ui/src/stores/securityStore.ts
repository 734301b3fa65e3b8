import { create } from 'zustand';
import { securityService } from '../services/securityService';
import { fetchSetting, writeSetting } from '../services/settings';
import type { SettingKey } from '../lib/settingsKeys';

interface SecurityConfig {
  lockOnStart?: boolean;
  autoLockMinutes?: number;
  requireForHistory?: boolean;
  pinEnabled?: boolean;
}

interface SecurityState {
  loaded: boolean;
  isLocked: boolean;
  pinEnabled: boolean;
  lockOnStart: boolean;
  autoLockMinutes: number;
  requireForHistory: boolean;
  lastActivity: number;
  load(): Promise<void>;
  setPin(pin: string): Promise<void>;
  changePin(current: string, next: string): Promise<void>;
  clearPin(current: string): Promise<void>;
  verifyAndUnlock(pin: string): Promise<boolean>;
  lock(): void;
  touch(): void;
  setConfig(config: SecurityConfig): Promise<void>;
}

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

export const useSecurityStore = create<SecurityState>()((set, get) => ({
  loaded: false,
  isLocked: false,
  pinEnabled: false,
  lockOnStart: false,
  autoLockMinutes: 0,
  requireForHistory: false,
  lastActivity: Date.now(),
  async load() {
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
  async setPin(pin) {
    await securityService.set(pin);
    set({ pinEnabled: true });
  },
  async changePin(current, next) {
    await securityService.change(current, next);
  },
  async clearPin(current) {
    await securityService.clear(current);
    set({ pinEnabled: false, isLocked: false });
  },
  async verifyAndUnlock(pin) {
    const ok = (await securityService.verify(pin)) === true;
    if (ok) set({ isLocked: false, lastActivity: Date.now() });
    return ok;
  },
  lock() {
    if (get().pinEnabled) set({ isLocked: true });
  },
  touch() {
    set({ lastActivity: Date.now() });
  },
  async setConfig(config) {
    set(config);
    for (const field of Object.keys(SETTING_OF) as Array<keyof SecurityConfig>)
      if (config[field] !== undefined)
        await writeSetting(SETTING_OF[field], config[field] as never);
  },
}));

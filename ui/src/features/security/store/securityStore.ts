// The app lock: whether a PIN is set, the lock's settings and whether the
// interface is locked now. The PIN and the settings are changed through
// services/security.
import { createStore } from '../../../stores/createStore';

export interface SecurityConfig {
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
  lock(): void;
  touch(): void;
}

export const useSecurityStore = createStore<SecurityState>((set, get) => ({
  loaded: false,
  isLocked: false,
  pinEnabled: false,
  lockOnStart: false,
  autoLockMinutes: 0,
  requireForHistory: false,
  lastActivity: Date.now(),
  lock() {
    if (get().pinEnabled) set({ isLocked: true });
  },
  touch() {
    set({ lastActivity: Date.now() });
  },
}));

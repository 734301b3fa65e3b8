// The idle lock: the user's input counts as activity, and with a PIN set the
// window locks once no input came for the chosen minutes.
import type { Lifetime } from '../../../lib/lifetime';
import { useSecurityStore } from '../store/securityStore';

export const IDLE_CHECK_MS = 15_000;

export function startIdleLock(life: Lifetime): void {
  const touch = () => useSecurityStore.getState().touch();
  for (const event of ['mousemove', 'keydown', 'mousedown', 'touchstart'] as const) life.on(window, event, touch);
  life.interval(() => {
    const s = useSecurityStore.getState();
    if (s.pinEnabled && !s.isLocked && s.autoLockMinutes > 0 && Date.now() - s.lastActivity >= s.autoLockMinutes * 60_000)
      s.lock();
  }, IDLE_CHECK_MS);
}

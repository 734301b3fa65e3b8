// The update checks: the first a little after the start, then every six
// hours; a critical update found is held for the dialog that blocks the
// interface until it is installed or the user goes on without it.
import type { Lifetime } from '../../../lib/lifetime';
import { logError } from '../../../lib/log';
import { isCriticalUpdate } from '../../../lib/version';
import { useCriticalUpdateStore } from '../store/criticalUpdateStore';
import { updaterService } from './updaterService';

export const FIRST_UPDATE_CHECK_MS = 30_000;
export const UPDATE_CHECK_MS = 21_600_000;

/** The user goes on without the critical update; the dialog closes. */
export function dismissCriticalUpdate(): void {
  useCriticalUpdateStore.setState({ info: null });
}

export function startUpdateChecks(life: Lifetime): void {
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

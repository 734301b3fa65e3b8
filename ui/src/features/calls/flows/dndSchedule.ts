// The do-not-disturb window of the settings: each minute the schedule's
// answer is read, and only a change of that answer switches do-not-disturb,
// so that a switch by hand inside the window stays.
import { dndScheduled } from '../../../lib/dndWindow';
import type { Lifetime } from '../../../lib/lifetime';
import { logError } from '../../../lib/log';
import { fetchSetting } from '../../settings';
import { useCallStore } from '../store/callStore';
import { setDnd } from './dnd';

export const DND_CHECK_MS = 60_000;

export function startDndSchedule(life: Lifetime, now: () => Date = () => new Date()): void {
  let previous: boolean | null = null;
  const check = async () => {
    try {
      const [start, end] = await Promise.all([fetchSetting('notif.dndStart'), fetchSetting('notif.dndEnd')]);
      const result = dndScheduled(start, end, now());
      if (result === null || result === previous || !life.alive) return;
      previous = result;
      if (useCallStore.getState().dnd !== result) await setDnd(result);
    } catch (error) {
      logError('dnd schedule check failed', error);
    }
  };
  void check();
  life.interval(() => void check(), DND_CHECK_MS);
}

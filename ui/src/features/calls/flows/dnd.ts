// Do-not-disturb, from whichever place switches it (its button, the
// shortcut, the palette, a softkey, the schedule): the switch moves at once,
// and goes back when the core refuses, so that it never shows a state the
// engine does not hold.
import { toastFailure } from '../../../lib/failureToast';
import * as sip from '../api/sipCommands';
import { useCallStore } from '../store/callStore';

/** Answers whether the core took the change; a refusal is shown. */
export async function setDnd(enabled: boolean): Promise<boolean> {
  const previous = useCallStore.getState().dnd;
  useCallStore.getState().setDnd(enabled);
  try {
    await sip.setDnd(enabled);
    return true;
  } catch (error) {
    // A later switch that the core took stays.
    if (useCallStore.getState().dnd === enabled) useCallStore.getState().setDnd(previous);
    toastFailure('do-not-disturb change failed', error);
    return false;
  }
}

export function toggleDnd(): Promise<boolean> {
  return setDnd(!useCallStore.getState().dnd);
}

// Calls beside the one on screen: the waiting slot takes one, and any
// further call queues behind it instead of taking its place, so that every
// call the core still has stays on screen with a control to end it.
import { useCallStore, type UiCall } from '../store/callStore';
import { useQueuedCallsStore } from '../store/queuedCallsStore';

/** Puts a call into the waiting slot, or behind the call already there. */
export function waitBesideShown(call: UiCall): void {
  const store = useCallStore.getState();
  if (store.waitingCall && store.waitingCall.id !== call.id) useQueuedCallsStore.getState().add(call);
  else store.setWaitingCall(call);
}

/** Whether the call is one of the queued ones. */
export function isQueued(id: string): boolean {
  return useQueuedCallsStore.getState().calls.some((c) => c.id === id);
}

// Once the waiting slot (or the screen) is free, the first queued call takes it.
function fill(): void {
  const { activeCall, waitingCall, setActiveCall, setWaitingCall } = useCallStore.getState();
  if (waitingCall) return;
  const next = useQueuedCallsStore.getState().next();
  if (!next) return;
  if (activeCall) setWaitingCall(next);
  else setActiveCall({ ...next, startedAt: Date.now() });
}

/**
 * Keeps the slots filled from the queue; answers the function that stops it.
 * A call joins the queue only while the waiting slot is taken, so only the
 * slots' changes are followed.
 */
export function keepWaitingSlotFilled(): () => void {
  return useCallStore.subscribe(fill);
}

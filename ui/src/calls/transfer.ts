// Attended transfer: the shown call is parked on hold in the waiting slot
// while a consultation call to the target runs; completing hands the first
// call to the target, cancelling brings it back.
import { useCallStore } from '../stores/callStore';
import { markCallFeature } from '../services/callTelemetry';
import * as sip from '../services/sipCommands';

export async function startConsultation(
  accountId: string,
  target: string,
  options: { remoteName?: string } = {},
): Promise<string> {
  if (target.trim() === '') throw 'consultation destination is empty';
  const store = useCallStore.getState();
  const first = store.activeCall;
  if (!first) throw 'no active call to transfer from';
  if (store.waitingCall) throw 'cannot start consultation while another call is waiting';

  const parked = { ...first, state: 'held' as const };
  const restore = () => {
    useCallStore.getState().setActiveCall(first);
    useCallStore.getState().setWaitingCall(null);
  };
  store.setActiveCall(null);
  store.setWaitingCall(parked);
  try {
    await sip.holdCall(first.id);
  } catch (error) {
    restore();
    throw error;
  }
  let consultationCallId: string;
  try {
    consultationCallId = await sip.startCall(accountId, target, options);
  } catch (error) {
    await sip.unholdCall(first.id).catch(() => {});
    restore();
    throw error;
  }
  useCallStore.getState().setTransferContext({ originalCallId: first.id, consultationCallId });
  markCallFeature(first.id, 'consultation_start');
  return consultationCallId;
}

export async function cancelConsultation(): Promise<void> {
  const context = useCallStore.getState().transferContext;
  if (!context) return;
  await sip.hangupCall(context.consultationCallId).catch(() => {});
  await sip.unholdCall(context.originalCallId).catch(() => {});
  const store = useCallStore.getState();
  if (store.waitingCall?.id === context.originalCallId) {
    store.setActiveCall({ ...store.waitingCall, state: 'active' });
    store.setWaitingCall(null);
  }
  store.setTransferContext(null);
  markCallFeature(context.originalCallId, 'consultation_cancel');
}

export async function completeAttendedTransfer(): Promise<void> {
  const context = useCallStore.getState().transferContext;
  if (!context) throw 'no attended transfer in progress';
  await sip.attendedTransfer(context.originalCallId, context.consultationCallId);
}

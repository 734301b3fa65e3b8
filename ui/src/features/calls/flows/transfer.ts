// Attended transfer: the shown call is parked on hold in the waiting slot
// while a consultation call to the target runs; completing hands the first
// call to the target, cancelling brings it back.
import { useCallStore } from '../store/callStore';
import { markCallFeature } from '../api/callTelemetry';
import * as sip from '../api/sipCommands';
import { startCall } from './holdAndDial';
import { logWarn } from '../../../lib/log';

// Reached through calls/actions' consultTransferTarget, which takes the
// account every dial uses (calls/dialAccount).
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
    consultationCallId = await startCall(accountId, target, options);
  } catch (error) {
    // The dial's refusal is the failure the caller shows.
    await sip.unholdCall(first.id).catch((e: unknown) => logWarn('resuming the first call failed', e));
    restore();
    throw error;
  }
  useCallStore.getState().setTransferContext({ originalCallId: first.id, consultationCallId });
  markCallFeature(first.id, 'consultation_start');
  return consultationCallId;
}

/** Both steps run whatever the other answers; the first refusal is thrown once the model is restored. */
export async function cancelConsultation(): Promise<void> {
  const context = useCallStore.getState().transferContext;
  if (!context) return;
  const refusal = (error: unknown) => ({ error });
  const ended = await sip.hangupCall(context.consultationCallId).then(() => null, refusal);
  const resumed = await sip.unholdCall(context.originalCallId).then(() => null, refusal);
  const store = useCallStore.getState();
  if (store.waitingCall?.id === context.originalCallId) {
    store.setActiveCall({ ...store.waitingCall, state: 'active' });
    store.setWaitingCall(null);
  }
  store.setTransferContext(null);
  markCallFeature(context.originalCallId, 'consultation_cancel');
  const failure = ended ?? resumed;
  if (failure) throw failure.error;
}

export async function completeAttendedTransfer(): Promise<void> {
  const context = useCallStore.getState().transferContext;
  if (!context) throw 'no attended transfer in progress';
  await sip.attendedTransfer(context.originalCallId, context.consultationCallId);
}

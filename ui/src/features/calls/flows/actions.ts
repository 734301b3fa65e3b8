// The buttons of a call: answer, hang-up (of every leg of a conference),
// waiting-call answer and reject, transfer, adding a conference party, hold,
// mute, keypad, recording and video. A refused command is
// shown with the core's text.
import { toast } from '../../../lib/toast';
import { i18n } from '../../../i18n';
import { useCallStore, type UiCall } from '../store/callStore';
import { useQueuedCallsStore } from '../store/queuedCallsStore';
import { recordingsService } from '../../recordings';
import { reportFailure, toastFailure } from '../../../lib/failureToast';
import { logWarn } from '../../../lib/log';
import { cancelConsultation, completeAttendedTransfer, startConsultation } from './transfer';
import { endConference } from './conference';
import { dialingAccount } from './dialAccount';
import { fetchSetting } from '../../settings';
import * as sip from '../api/sipCommands';
import { holdLegs, resumeLegs } from './holdAndDial';
import { shownErrorText } from '../../../lib/coreTexts';

/**
 * A consultation holds the transfer's first call in the waiting slot; that
 * call is the transfer's to finish or cancel, not the banner's to take.
 */
export function waitingCallParked(): boolean {
  const { waitingCall, transferContext } = useCallStore.getState();
  return waitingCall !== null && transferContext !== null && waitingCall.id === transferContext.originalCallId;
}

function answerFailed(where: string, error: unknown): void {
  console.warn(where, error);
  toast(i18n.t('call.answerFailed', { error: shownErrorText(error) }), 'error');
}

/**
 * The waiting banner's answer: a ringing call is answered, a held one taken
 * off hold; the call on screen is held first (unless it already is) and
 * stays in the waiting slot. Refused while a consultation parks the call.
 */
export async function answerWaitingCall(): Promise<void> {
  const { activeCall, waitingCall } = useCallStore.getState();
  if (!activeCall || !waitingCall || waitingCallParked()) return;
  const ringing = waitingCall.state === 'incoming';
  try {
    if (activeCall.state !== 'held') await holdLegs(activeCall);
  } catch (error) {
    answerFailed('holding the shown call failed', error);
    return;
  }
  try {
    if (ringing) await sip.answerCall(waitingCall.id);
    else await resumeLegs(waitingCall);
  } catch (error) {
    // The shown call goes back to how it was, so neither is left stranded;
    // the answer's failure is the one shown.
    if (activeCall.state !== 'held')
      await resumeLegs(activeCall).catch((e: unknown) => logWarn('resuming the shown call failed', e));
    answerFailed('answering the waiting call failed', error);
    return;
  }
  if (ringing) useCallStore.getState().promoteWaitingCall();
  else useCallStore.getState().swapCalls();
}

/** Rejects a ringing waiting call, or hangs up a held one. */
export async function rejectWaitingCall(): Promise<void> {
  const waiting = useCallStore.getState().waitingCall;
  if (!waiting || waitingCallParked()) return;
  try {
    await sip.hangupCall(waiting.id);
  } catch (error) {
    console.warn('ending the waiting call failed', error);
    toast(i18n.t('errors.generic2', { error: shownErrorText(error) }), 'error');
    return;
  }
  useCallStore.getState().setWaitingCall(null);
}

/** Rejects or hangs up a call queued behind the waiting one. */
export async function endQueuedCall(callId: string): Promise<void> {
  try {
    await sip.hangupCall(callId);
  } catch (error) {
    toastFailure('ending a queued call failed', error);
    return;
  }
  useQueuedCallsStore.getState().remove(callId);
}

/** Shrinks the call screen to its bar, or brings it back. */
export function minimizeCall(minimized: boolean): void {
  useCallStore.getState().setCallMinimized(minimized);
}

export function toggleHold(call: UiCall): Promise<unknown> {
  const request = call.state === 'held' ? resumeLegs(call) : holdLegs(call);
  return request.catch(reportFailure('hold failed'));
}

/** Mutes or unmutes a call from either window; a refusal puts the screen back and is shown. */
export async function setMute(callId: string, mute: boolean): Promise<void> {
  useCallStore.getState().updateCall({ id: callId, muted: mute });
  try {
    await sip.muteCall(callId, mute);
  } catch (error) {
    useCallStore.getState().updateCall({ id: callId, muted: !mute });
    toastFailure('mute failed', error);
  }
}

export function toggleMute(call: UiCall): Promise<void> {
  return setMute(call.id, !call.muted);
}

/** Ends the call and, when it leads a conference, every other leg of it first. */
export async function hangUp(callId: string): Promise<void> {
  const { activeCall, waitingCall } = useCallStore.getState();
  const call = [activeCall, waitingCall].find((c) => c?.id === callId);
  if (call) await endConference(call);
  await sip.hangupCall(callId).catch(reportFailure('hang-up failed'));
}

/** Ends the conference's leading call only: the other legs stay, and the first takes the screen. */
export async function hangUpLeadingLeg(callId: string): Promise<void> {
  await sip.hangupCall(callId).catch(reportFailure('hang-up failed'));
}

export async function answer(callId: string): Promise<void> {
  await sip.answerCall(callId).catch((error: unknown) => answerFailed('answer failed', error));
}

/** Answers whether the core took the transfer; a refusal is shown. */
export async function transferBlind(callId: string, target: string): Promise<boolean> {
  return sip.transferCall(callId, target).then(
    () => true,
    (error: unknown) => {
      toastFailure('transfer failed', error);
      return false;
    },
  );
}

/**
 * Answers whether the consultation call started; a refusal is shown. It is
 * dialled from the account every dial uses, without a new call's checks of
 * registration and devices: the shown call's line and devices are in use.
 */
export async function consultTransferTarget(target: string): Promise<boolean> {
  const accountId = dialingAccount();
  if (!accountId) return false;
  return startConsultation(accountId, target).then(
    () => true,
    (error: unknown) => {
      toastFailure('consultation failed', error);
      return false;
    },
  );
}

export async function cancelTransfer(): Promise<void> {
  await cancelConsultation().catch(reportFailure('cancelling the consultation failed'));
}

export async function completeTransfer(): Promise<void> {
  await completeAttendedTransfer().catch(reportFailure('attended transfer failed'));
}

export function pressKey(call: UiCall, key: string): Promise<unknown> {
  return sip.sendDtmf(call.id, key).catch(reportFailure('dtmf failed'));
}

async function stereoSetting(): Promise<boolean> {
  return (await fetchSetting('rec.stereo')) !== false;
}

export async function toggleRecording(call: UiCall): Promise<void> {
  try {
    if (call.recording) {
      await sip.stopRecording(call.id);
      return;
    }
    const path = await recordingsService.newPath(call.remoteNumber);
    await sip.startRecording(call.id, path, await stereoSetting());
  } catch (error) {
    // The recording lamp follows the core's events only; the refusal is said.
    toastFailure('recording toggle failed', error);
  }
}

// Answers the video flag the core agreed to; a refusal rejects with the
// core's text and the flag stays as it was.
export async function toggleVideo(call: UiCall, on: boolean): Promise<boolean> {
  const next = !on;
  await (next ? sip.videoEnable(call.id) : sip.videoDisable(call.id));
  return next;
}

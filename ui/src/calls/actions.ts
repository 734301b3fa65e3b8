// The buttons of a call: waiting-call answer and reject, adding a
// conference party, hold, mute, keypad, recording, video and
// do-not-disturb. Failures the core reports are left to its events.
import { useCallStore, type UiCall } from '../stores/callStore';
import { recordingsService } from '../services/recordingsService';
import { toastFailure } from '../components/failureToast';
import { fetchSetting } from '../services/settings';
import * as sip from '../services/sipCommands';

export const CONFERENCE_CONNECT_DELAY_MS = 3000;

export async function answerWaitingCall(): Promise<void> {
  const { activeCall, waitingCall } = useCallStore.getState();
  if (!activeCall || !waitingCall) return;
  try {
    await sip.holdCall(activeCall.id);
    await sip.answerCall(waitingCall.id);
    useCallStore.getState().promoteWaitingCall();
  } catch (error) {
    console.error('answering the waiting call failed:', error);
  }
}

export async function rejectWaitingCall(): Promise<void> {
  const waiting = useCallStore.getState().waitingCall;
  if (!waiting) return;
  try {
    await sip.hangupCall(waiting.id);
  } catch (error) {
    console.error('rejecting the waiting call failed:', error);
  }
  useCallStore.getState().setWaitingCall(null);
}

// The party is dialled outside the model; once it has had time to answer,
// the two calls are joined in the core's bridge. The timer outlives any
// change of screen on purpose.
export async function addConferenceParty(accountId: string, target: string): Promise<void> {
  const shown = useCallStore.getState().activeCall;
  if (!shown) return;
  try {
    const party = await sip.dialParty(accountId, target);
    setTimeout(() => {
      sip.conferenceConnect(shown.id, party).catch(() => {});
    }, CONFERENCE_CONNECT_DELAY_MS);
  } catch {
    // The core's refusal of the party shows nothing.
  }
}

export function toggleHold(call: UiCall): Promise<unknown> {
  const request = call.state === 'held' ? sip.unholdCall(call.id) : sip.holdCall(call.id);
  return request.catch(() => null);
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

export async function hangUp(callId: string): Promise<void> {
  await sip.hangupCall(callId).catch((error: unknown) => toastFailure('hang-up failed', error));
}

export function pressKey(call: UiCall, key: string): Promise<unknown> {
  return sip.sendDtmf(call.id, key).catch(() => null);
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
  } catch {
    // The recording lamp follows the core's events only.
  }
}

// Answers the new on-screen video flag; the core refuses video in this build.
export function toggleVideo(call: UiCall, on: boolean): boolean {
  const next = !on;
  (next ? sip.videoEnable(call.id) : sip.videoDisable(call.id)).catch((error: unknown) =>
    console.warn('video toggle refused:', error),
  );
  return next;
}

export function changeDnd(enabled: boolean): Promise<unknown> {
  useCallStore.getState().setDnd(enabled);
  return sip.setDnd(enabled);
}

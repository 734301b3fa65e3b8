// What the interface does with the engine's call events: which call is
// shown, which sound plays, when a recording starts by itself, how an
// attended transfer is unwound, and the analytics of a call's end.
import { invoke } from '../../../bridge/core';
import type { EventPayload } from '../../../bridge/commands';
import { callEndedProperties, type EndInfo, type EndStats } from '../../../lib/callReport';
import { soundPlayer } from '../../../sounds/soundPlayer';
import {
  findParty,
  noteEarlyCallEnd,
  noteEarlyCallState,
  useCallStore,
  type CallState,
  type UiCall,
} from '../store/callStore';
import { callTelemetry, startCallTelemetry } from '../api/callTelemetry';
import { contactsService } from '../../contacts';
import { recordingsService } from '../../recordings';
import * as sip from '../api/sipCommands';
import { telemetryService, fetchSetting } from '../../settings';
import { toastFailure } from '../../../lib/failureToast';
import { toast } from '../../../lib/toast';
import { isQueued, waitBesideShown } from '../api/waitingCalls';
import { useQueuedCallsStore } from '../store/queuedCallsStore';
import { i18n } from '../../../i18n';
import { namedCallFailureText } from '../../../lib/callFailure';
import { joinIfReady, legEnded, successorOf } from './conference';

const capture = telemetryService.capture.bind(telemetryService);

async function contactName(number: string): Promise<string | undefined> {
  try {
    return await contactsService.nameOf(number);
  } catch {
    // A name that cannot be looked up leaves the call shown by its number.
    return undefined;
  }
}

export async function onIncomingCall(event: EventPayload<'sip:incoming_call'>): Promise<void> {
  const remoteName = event.remoteName ? event.remoteName : await contactName(event.remoteNumber);
  const call: UiCall = {
    id: event.callId,
    remoteNumber: event.remoteNumber,
    remoteName,
    state: 'incoming',
    startedAt: Date.now(),
    muted: false,
    ...(event.answerAfterSeconds != null && { answerAfterSeconds: event.answerAfterSeconds }),
  };
  // Read after the lookup: another call may have come or gone meanwhile.
  const store = useCallStore.getState();
  const waiting = store.activeCall !== null && store.activeCall.state !== 'ended';
  if (waiting) waitBesideShown(call);
  else store.setActiveCall(call);
  startCallTelemetry(call.id, 'inbound');
  capture('call_started', { direction: 'inbound', contact_known: remoteName !== undefined, call_waiting: waiting });
  if (waiting) soundPlayer.playCallWaiting();
  else soundPlayer.playRingtone();
}

// The end-of-call report reads what the core still has of an ended call;
// figures it no longer has are left out of the report, as nobody asked for them.
const fetchOrNull = <T>(query: Promise<T>): Promise<T | null> => query.catch(() => null);

async function reportEnd(callId: string): Promise<void> {
  const record = callTelemetry.get(callId);
  if (!record) return;
  const [stats, info] = await Promise.all([
    fetchOrNull<EndStats>(sip.getStreamStats(callId)),
    fetchOrNull<EndInfo>(sip.getCallInfo(callId)),
  ]);
  const now = Date.now();
  if (record.direction === 'inbound' && record.answeredAt === undefined) {
    capture('call_missed', { ring_ms: now - record.startedAt });
  }
  capture('call_ended', callEndedProperties(record, stats, info, now));
  callTelemetry.delete(callId);
}

async function autoRecord(callId: string): Promise<void> {
  try {
    if ((await fetchSetting('rec.auto')) !== true) return;
    const path = await recordingsService.newPath(callId);
    await invoke('sip_start_recording', { callId, path, stereo: (await fetchSetting('rec.stereo')) !== false });
  } catch (error) {
    // The user counts on every call being recorded: a recording that did not start is said.
    toastFailure('automatic recording failed', error);
  }
}

type EndedEvent = EventPayload<'sip:call_state_changed'>;

// Where an outgoing call that failed says why: on the call screen, for a
// moment, when the screen has nothing else to show; else in a toast.
function tellFailure(call: UiCall, event: EndedEvent, minimized: boolean): void {
  if (event.statusCode === undefined) return;
  const store = useCallStore.getState();
  if (!minimized && store.activeCall === null) {
    store.setFailedCall({ call, statusCode: event.statusCode, statusText: event.statusText ?? '' });
    return;
  }
  toast(namedCallFailureText(i18n.t.bind(i18n), call.remoteName || call.remoteNumber, event.statusCode), 'error');
}

function callEnded(event: EndedEvent, snapshot: ReturnType<typeof useCallStore.getState>): void {
  const { callId } = event;
  const record = callTelemetry.get(callId);
  if (record && !record.endedReported) {
    record.endedReported = true;
    void reportEnd(callId);
  }
  soundPlayer.stopRingtone();
  soundPlayer.playEnded();

  const store = useCallStore.getState();
  const { activeCall, waitingCall, transferContext } = snapshot;
  if (isQueued(callId)) {
    useQueuedCallsStore.getState().remove(callId);
    return;
  }
  const leg = findParty(snapshot, callId);
  if (leg) {
    legEnded(callId);
    if (event.statusCode !== undefined) tellFailure({ ...leg.party, startedAt: 0, muted: false }, event, true);
    return;
  }
  if (transferContext) {
    if (callId === transferContext.consultationCallId) {
      store.setTransferContext(null);
      if (waitingCall?.id === transferContext.originalCallId) {
        store.setActiveCall({ ...waitingCall, state: waitingCall.state === 'held' ? 'held' : 'active' });
        store.setWaitingCall(null);
        if (activeCall?.id === callId) tellFailure(activeCall, event, true);
        return;
      }
    } else if (callId === transferContext.originalCallId) {
      store.setTransferContext(null);
    }
  }
  if (waitingCall?.id === callId) {
    // A conference on hold beside the shown call goes on without its leading call.
    store.setWaitingCall(successorOf(waitingCall));
  } else if (activeCall?.id === callId) {
    const successor = successorOf(activeCall);
    if (successor) {
      store.setActiveCall(successor);
    } else if (waitingCall) {
      store.setActiveCall({ ...waitingCall, startedAt: Date.now() });
      store.setWaitingCall(null);
    } else {
      store.setActiveCall(null);
    }
    tellFailure(activeCall, event, snapshot.callMinimized);
  } else {
    // Not known yet: the answer that names it may still be on its way.
    noteEarlyCallEnd(callId, { statusCode: event.statusCode, statusText: event.statusText });
  }
}

export function onCallStateChanged(event: EventPayload<'sip:call_state_changed'>): void {
  const snapshot = useCallStore.getState();
  const state = event.state as CallState;
  if (state === 'ended') {
    callEnded(event, snapshot);
    return;
  }
  if (state !== 'incoming') soundPlayer.stopRingtone();
  const queued = useQueuedCallsStore.getState().calls;
  const leg = findParty(snapshot, event.callId)?.party;
  const known = [snapshot.activeCall, snapshot.waitingCall, ...queued, leg].find((c) => c?.id === event.callId);
  if (!known && state !== 'incoming') noteEarlyCallState(event.callId, state);
  const previous = known?.state;
  if (isQueued(event.callId)) useQueuedCallsStore.getState().update({ id: event.callId, state });
  else if (leg) snapshot.updateParty({ id: event.callId, state, answeredAt: leg.answeredAt ?? (state === 'active' ? Date.now() : undefined) });
  else snapshot.updateCall({ id: event.callId, state });
  if (leg && state === 'active') void joinIfReady(event.callId);

  const record = callTelemetry.get(event.callId);
  if (state === 'active' && record && record.answeredAt === undefined) {
    record.answeredAt = Date.now();
    capture('call_answered', { direction: record.direction, ring_ms: record.answeredAt - record.startedAt });
  }
  if (state === 'active' && previous !== 'active' && previous !== 'held') void autoRecord(event.callId);
}

export function onRegistrationState(event: EventPayload<'sip:registration_state'>): void {
  const store = useCallStore.getState();
  const previous = store.registrations[event.accountId];
  store.setAccountRegistration(
    event.accountId,
    event.state,
    event.cause !== undefined ? { cause: event.cause, statusCode: event.statusCode } : undefined,
  );
  if (event.state === previous) return;
  if (event.state === 'registered') capture('sip_register_success');
  else if (event.state === 'failed') capture('sip_register_failed');
}

export function onTransferStatus(event: EventPayload<'sip:transfer_status'>): void {
  if (!event.final) return;
  const accepted = event.statusCode >= 200 && event.statusCode < 300;
  capture('sip_transfer_status', { status_code: event.statusCode, accepted });
  if (accepted) toast(i18n.t('call.transfer.success'), 'success');
  else {
    // An empty reason leaves the code alone inside the brackets.
    const text = i18n.t('call.transfer.failure', { code: event.statusCode, reason: event.statusText ?? '' });
    toast(text.replace(/\s+\)/, ')'), 'error');
  }
}

export function onRecordingState(event: EventPayload<'sip:recording_state'>): void {
  const { activeCall, waitingCall, updateCall } = useCallStore.getState();
  if (isQueued(event.callId)) useQueuedCallsStore.getState().update({ id: event.callId, recording: event.recording });
  if (activeCall?.id !== event.callId && waitingCall?.id !== event.callId) return;
  updateCall({ id: event.callId, recording: event.recording });
}

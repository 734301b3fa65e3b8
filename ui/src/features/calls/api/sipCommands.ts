// Thin wrappers of the engine's call commands, with the analytics each one
// records. The call flows build on these (the dial that puts a new call into
// the model is flows/holdAndDial); the screens and the other features call
// them from here too, with the trace and audio-level events they follow.
import { invoke, listen } from '../../../bridge/core';
import { normalizeDialTarget } from '../../../lib/dialTarget';
import { useCallStore } from '../store/callStore';
import { markCallFeature } from './callTelemetry';
import { contactsService } from '../../contacts';
import { telemetryService } from '../../settings';
import type { AccountConfig, AudioLevel, CallMediaInfo, SipTraceEntry, StreamStats } from '../../../bridge/commands';
import { onPageReset } from '../../../lib/pageState';

const capture = telemetryService.capture.bind(telemetryService);

// Mute in the engine is one microphone level for every call; the flows read
// this to bring a newly shown call (which starts unmuted) in line with it.
let microphoneMuted = false;

export function lastMuteSent(): boolean {
  return microphoneMuted;
}

// A new page load has sent no mute.
onPageReset(() => {
  microphoneMuted = false;
});

export async function unmuteForNewCall(callId: string): Promise<void> {
  await invoke('sip_mute_call', { callId, mute: false });
  microphoneMuted = false;
}

/** The contact name of a number, if it has one; a failed look-up names nothing. */
export async function callerName(target: string): Promise<string | undefined> {
  try {
    return await contactsService.nameOf(target);
  } catch {
    // A name that cannot be looked up leaves the call unnamed; the dial goes on.
    return undefined;
  }
}

// A conference party is dialled outside the call model: the bridge joins it
// to the shown call, which stays the one on screen. Reached through
// calls/conference, which takes the account every dial uses.
export async function dialParty(accountId: string, target: string): Promise<string> {
  const destination = normalizeDialTarget(target);
  if (destination === '') throw 'dial destination is empty';
  return invoke('sip_make_call', { accountId, destination });
}

export const initialize = () => invoke('sip_initialize');

export function register(account: AccountConfig) {
  // A member left out is the core's default: UDP, no registration on start.
  capture('sip_register_attempt', {
    transport: account.transport ?? 'UDP',
    has_proxy: !!account.outboundProxy,
    auto: account.registerOnStart ?? false,
  });
  return invoke('sip_register', { account });
}

export function unregister(accountId: string) {
  capture('sip_unregister', { account_id_hash: accountId.slice(0, 8) });
  return invoke('sip_unregister', { accountId });
}

export function forceReregister(accountId: string) {
  capture('sip_register_attempt', { manual: true });
  return invoke('sip_force_reregister', { accountId });
}

export function answerCall(callId: string) {
  markCallFeature(callId, 'answer');
  return invoke('sip_answer_call', { callId });
}

export const hangupCall = (callId: string) => invoke('sip_hangup_call', { callId });

export function holdCall(callId: string) {
  markCallFeature(callId, 'hold');
  return invoke('sip_hold_call', { callId });
}

export function unholdCall(callId: string) {
  markCallFeature(callId, 'unhold');
  return invoke('sip_unhold_call', { callId });
}

export async function muteCall(callId: string, mute: boolean) {
  markCallFeature(callId, mute ? 'mute' : 'unmute');
  // A mute counts from the moment it is sent, an unmute only once the engine
  // has taken it: after a refused one the microphone may still be off, and
  // the next call that comes to the screen has to be unmuted in the engine.
  if (mute) microphoneMuted = true;
  const answer = await invoke('sip_mute_call', { callId, mute });
  if (!mute) microphoneMuted = false;
  return answer;
}

export function sendDtmf(callId: string, digits: string) {
  markCallFeature(callId, 'dtmf');
  return invoke('sip_send_dtmf', { callId, digits });
}

export function startRecording(callId: string, path: string, stereo: boolean) {
  markCallFeature(callId, 'record_start');
  return invoke('sip_start_recording', { callId, path, stereo: !!stereo });
}

export function stopRecording(callId: string) {
  markCallFeature(callId, 'record_stop');
  return invoke('sip_stop_recording', { callId });
}

export function transferCall(callId: string, target: string) {
  const destination = normalizeDialTarget(target);
  if (destination === '') return Promise.reject('transfer destination is empty');
  markCallFeature(callId, 'transfer_blind');
  return invoke('sip_transfer_call', { callId, destination });
}

export async function attendedTransfer(callId: string, targetCallId: string) {
  markCallFeature(callId, 'transfer_attended');
  await invoke('sip_attended_transfer', { callId, targetCallId });
  useCallStore.getState().setTransferContext(null);
  return null;
}

export function videoEnable(callId: string) {
  markCallFeature(callId, 'video_enable');
  return invoke('sip_video_enable', { callId });
}

export function videoDisable(callId: string) {
  markCallFeature(callId, 'video_disable');
  return invoke('sip_video_disable', { callId });
}

export function conferenceConnect(callIdA: string, callIdB: string) {
  markCallFeature(callIdA, 'conference');
  return invoke('sip_conference_connect', { callIdA, callIdB });
}

export function setDnd(enabled: boolean) {
  capture('dnd_toggled', { enabled });
  return invoke('sip_set_dnd', { enabled });
}

export const getCallInfo = (callId: string): Promise<CallMediaInfo> => invoke('sip_get_call_info', { callId });
export const getStreamStats = (callId: string): Promise<StreamStats> => invoke('sip_get_stream_stats', { callId });
export const getTraceBuffer = (): Promise<SipTraceEntry[]> => invoke('sip_get_trace_buffer');
export const clearTraceBuffer = () => invoke('sip_clear_trace_buffer');
export const listenTrace = (callback: (entry: SipTraceEntry) => void) => listen('sip:trace', callback);
export const listenAudioLevel = (callback: (level: AudioLevel) => void) => listen('sip:audio_level', callback);

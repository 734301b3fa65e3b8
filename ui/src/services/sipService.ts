// The interface's one wrapper of the SIP and media engine: the command
// wrappers, the attended-transfer steps and the event listeners.
import { listen } from '../bridge/core';
import type { AudioLevel, SipTraceEntry } from '../bridge/commands';
import * as events from '../calls/events';
import { cancelConsultation, completeAttendedTransfer, startConsultation } from '../calls/transfer';
import * as commands from './sipCommands';

// Removal functions in this order: incoming call, call state, registration
// state, transfer status, recording state.
function attachEventListeners(): Array<() => void> {
  return [
    listen('sip:incoming_call', (p) => void events.onIncomingCall(p)),
    listen('sip:call_state_changed', events.onCallStateChanged),
    listen('sip:registration_state', events.onRegistrationState),
    listen('sip:transfer_status', events.onTransferStatus),
    listen('sip:recording_state', events.onRecordingState),
  ];
}

export const sipService = {
  initialize: commands.initialize,
  register: commands.register,
  unregister: commands.unregister,
  forceReregister: commands.forceReregister,
  answerCall: commands.answerCall,
  hangupCall: commands.hangupCall,
  holdCall: commands.holdCall,
  unholdCall: commands.unholdCall,
  muteCall: commands.muteCall,
  sendDtmf: commands.sendDtmf,
  startRecording: commands.startRecording,
  stopRecording: commands.stopRecording,
  transferCall: commands.transferCall,
  attendedTransfer: commands.attendedTransfer,
  startConsultation,
  cancelConsultation,
  completeAttendedTransfer,
  videoEnable: commands.videoEnable,
  videoDisable: commands.videoDisable,
  conferenceConnect: commands.conferenceConnect,
  setDnd: commands.setDnd,
  getCallInfo: commands.getCallInfo,
  getStreamStats: commands.getStreamStats,
  getTraceBuffer: commands.getTraceBuffer,
  clearTraceBuffer: commands.clearTraceBuffer,
  attachEventListeners,
  listenTrace: (callback: (entry: SipTraceEntry) => void) => listen('sip:trace', callback),
  listenAudioLevel: (callback: (level: AudioLevel) => void) => listen('sip:audio_level', callback),
};

export type SipService = typeof sipService;

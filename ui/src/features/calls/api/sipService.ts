// The interface's one wrapper of the SIP and media engine's commands and
// of the events the screens follow; the call flows (calls/) build on it and
// attach the call events themselves.
import { listen } from '../../../bridge/core';
import type { AudioLevel, SipTraceEntry } from '../../../bridge/commands';
import * as commands from './sipCommands';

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
  videoEnable: commands.videoEnable,
  videoDisable: commands.videoDisable,
  conferenceConnect: commands.conferenceConnect,
  setDnd: commands.setDnd,
  getCallInfo: commands.getCallInfo,
  getStreamStats: commands.getStreamStats,
  getTraceBuffer: commands.getTraceBuffer,
  clearTraceBuffer: commands.clearTraceBuffer,
  listenTrace: (callback: (entry: SipTraceEntry) => void) => listen('sip:trace', callback),
  listenAudioLevel: (callback: (level: AudioLevel) => void) => listen('sip:audio_level', callback),
};

export type SipService = typeof sipService;

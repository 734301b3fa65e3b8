// The engine's media abilities: which audio codecs it has and their order,
// and whether it has any camera to send video from.
import { invoke } from '../bridge/core';

export const mediaService = {
  /** The codec families the engine has ("pcmu", "g722", ...). */
  codecs: () => invoke('audio_get_codecs'),
  setCodecPriority: (codecId: string, priority: number) => invoke('audio_set_codec_priority', { codecId, priority }),
  cameras: () => invoke('video_get_cameras'),
};

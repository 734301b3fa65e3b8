// The engine's media: its sound devices and levels, which audio codecs it
// has and their order, and whether it has any camera to send video from.
import type { AudioDevice, AudioDeviceChoice } from '../../../bridge/commands';
import { invoke } from '../../../bridge/core';
import type { AudioDirection } from '../../../lib/audioDevices';

export const mediaService = {
  devices: (): Promise<AudioDevice[]> => invoke('audio_get_devices', {}),
  /** The stored microphone and speaker, resolved by the core and opened. */
  applyDevices: (): Promise<AudioDeviceChoice[]> => invoke('audio_apply_devices', {}),
  select: (direction: AudioDirection, deviceId: number) =>
    invoke(direction === 'input' ? 'audio_set_input_device' : 'audio_set_output_device', { deviceId }),
  /** `percent` of the microphone's or the speaker's full level. */
  setLevel: (which: 'mic' | 'speaker', percent: number) =>
    invoke(which === 'mic' ? 'audio_set_mic_level' : 'audio_set_speaker_level', { level: percent / 100 }),
  /** The codec families the engine has ("pcmu", "g722", ...). */
  codecs: () => invoke('audio_get_codecs'),
  setCodecPriority: (codecId: string, priority: number) => invoke('audio_set_codec_priority', { codecId, priority }),
  cameras: () => invoke('video_get_cameras'),
};

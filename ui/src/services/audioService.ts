// The engine's sound devices, levels and codec order.
import type { AudioDevice } from '../bridge/commands';
import { invoke } from '../bridge/core';
import type { AudioDirection } from '../lib/audioDevices';

export const audioService = {
  devices: (): Promise<AudioDevice[]> => invoke('audio_get_devices', {}),
  select: (direction: AudioDirection, deviceId: number) =>
    invoke(direction === 'input' ? 'audio_set_input_device' : 'audio_set_output_device', { deviceId }),
  /** `percent` of the microphone's or the speaker's full level. */
  setLevel: (which: 'mic' | 'speaker', percent: number) =>
    invoke(which === 'mic' ? 'audio_set_mic_level' : 'audio_set_speaker_level', { level: percent / 100 }),
  setCodecPriority: (codecId: string, priority: number) => invoke('audio_set_codec_priority', { codecId, priority }),
};

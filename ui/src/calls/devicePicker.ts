// The one pending request of the audio device picker. A new request takes
// the place of a pending one, whose dial then never continues.
import { create } from 'zustand';
import type { AudioDevice } from '../bridge/commands';
import type { AudioDirection } from '../lib/audioDevices';

export interface PickedDevices {
  input?: string;
  output?: string;
}

export interface PickerRequest {
  missing: AudioDirection[];
  devices: AudioDevice[];
  answer: (picked: PickedDevices | null) => void;
}

export const devicePickerStore = create<{ request: PickerRequest | null }>()(() => ({ request: null }));

export function openAudioDevicePicker(missing: AudioDirection[], devices: AudioDevice[]): Promise<PickedDevices | null> {
  return new Promise((resolve) => {
    const request: PickerRequest = {
      missing,
      devices,
      answer: (picked) => {
        if (devicePickerStore.getState().request === request) devicePickerStore.setState({ request: null });
        resolve(picked);
      },
    };
    devicePickerStore.setState({ request });
  });
}

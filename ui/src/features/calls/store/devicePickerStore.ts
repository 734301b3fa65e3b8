// The one pending request of the audio device picker; calls/devicePicker
// fills it, the picker card shows it and answers through it.
import { createStore } from '../../../stores/createStore';
import type { AudioDevice } from '../../../bridge/commands';
import type { AudioDirection } from '../../../lib/audioDevices';

export interface PickedDevices {
  input?: string;
  output?: string;
}

export interface PickerRequest {
  missing: AudioDirection[];
  devices: AudioDevice[];
  answer: (picked: PickedDevices | null) => void;
}

export const devicePickerStore = createStore<{ request: PickerRequest | null }>(() => ({ request: null }));

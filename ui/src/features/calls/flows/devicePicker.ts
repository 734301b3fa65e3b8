// Asks the user for the devices a dial is missing. A new request takes the
// place of a pending one, whose dial then never continues.
import type { AudioDevice } from '../../../bridge/commands';
import type { AudioDirection } from '../../../lib/audioDevices';
import { devicePickerStore, type PickedDevices, type PickerRequest } from '../store/devicePickerStore';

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

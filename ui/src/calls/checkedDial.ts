// The home screen's dial: make sure the engine has a microphone and a
// speaker to use, let the user pick when the saved ones are gone, then dial.
import { invoke } from '../bridge/core';
import {
  canServe,
  isAudioDeviceError,
  resolveAudioDevice,
  storedDeviceChoice,
  type AudioDevice,
  type AudioDirection,
  type DeviceResolution,
} from '../lib/audioDevices';
import { placeCall } from '../services/sipCommands';
import { toast } from '../components/toast';
import { openAudioDevicePicker } from './devicePicker';

type Translate = (key: string, options?: Record<string, unknown>) => string;

const SETTING: Record<AudioDirection, string> = { input: 'audio.input', output: 'audio.output' };
const SELECT = { input: 'audio_set_input_device', output: 'audio_set_output_device' } as const;

async function storedChoice(direction: AudioDirection): Promise<string> {
  return storedDeviceChoice(await invoke('get_setting', { key: SETTING[direction] }));
}

export async function dialWithDeviceCheck(request: {
  accountId: string;
  destination: string;
  remoteName?: string;
  t: Translate;
}): Promise<boolean> {
  const { accountId, destination, remoteName, t } = request;
  let devices: AudioDevice[] | null = null;
  try {
    devices = await invoke('audio_get_devices');
  } catch {
    // Without a list the dial goes ahead; a device error comes back from the core.
  }
  if (devices) {
    if (!devices.some((d) => canServe(d, 'input')) || !devices.some((d) => canServe(d, 'output'))) {
      toast(t('errors.noAudioDevice'), 'error');
      return false;
    }
    const directions: AudioDirection[] = ['input', 'output'];
    const resolved = {} as Record<AudioDirection, DeviceResolution>;
    for (const direction of directions) {
      resolved[direction] = resolveAudioDevice(await storedChoice(direction), direction, devices);
    }
    const missing = directions.filter((d) => resolved[d].kind === 'missing');
    if (missing.length > 0) {
      const picked = await openAudioDevicePicker(missing, devices);
      if (!picked) return false;
      for (const direction of missing) {
        const name = picked[direction];
        if (name === undefined) continue;
        try {
          await invoke('set_setting', { key: SETTING[direction], value: JSON.stringify(name) });
        } catch (error) {
          toast(t('errors.dialFailed', { error: String(error) }), 'error');
          return false;
        }
        const device = devices.find((d) => d.name === name);
        if (device) {
          await invoke(SELECT[direction], { deviceId: device.id }).catch((error: unknown) =>
            console.warn(`${SELECT[direction]} failed`, error),
          );
        }
      }
    } else {
      for (const direction of directions) {
        const choice = resolved[direction];
        if (choice.kind === 'resolved') await invoke(SELECT[direction], { deviceId: choice.id }).catch(() => null);
      }
    }
  }
  try {
    await placeCall(accountId, destination, { remoteName });
    return true;
  } catch (error) {
    const text = String(error);
    console.error('make_call failed', text);
    toast(isAudioDeviceError(text) ? t('errors.noAudioDevice') : t('errors.dialFailed', { error: text }), 'error');
    return false;
  }
}

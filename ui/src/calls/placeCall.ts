// The one way the page places a call, from any screen, softkey or link:
// the account the engine dials from, a microphone and a speaker to use (the
// user picks when the saved ones are gone), then the dial into the call
// model. Every refusal reaches the user as a toast.
import type { AudioDevice } from '../bridge/commands';
import { invoke } from '../bridge/core';
import { toast } from '../components/toast';
import { registrationFailure } from '../components/accountStatus';
import { i18n } from '../i18n';
import {
  canServe,
  isAudioDeviceError,
  resolveAudioDevice,
  type AudioDirection,
  type DeviceResolution,
} from '../lib/audioDevices';
import { logWarn } from '../lib/log';
import { fetchSetting, writeSetting } from '../services/settings';
import { startCall } from '../services/sipCommands';
import { useAccountsStore } from '../stores/accountsStore';
import { useCallStore } from '../stores/callStore';
import { openAudioDevicePicker } from './devicePicker';
import { dialAccountId } from './start';

const SETTING = { input: 'audio.input', output: 'audio.output' } as const;
const SELECT = { input: 'audio_set_input_device', output: 'audio_set_output_device' } as const;

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);

async function storedChoice(direction: AudioDirection): Promise<string> {
  const value = await fetchSetting(SETTING[direction]).catch(() => 'default');
  return typeof value === 'string' && value !== '' ? value : 'default';
}

async function select(direction: AudioDirection, deviceId: number): Promise<void> {
  // The dial goes on: the engine answers a device it cannot open with an error of its own.
  await invoke(SELECT[direction], { deviceId }).catch((error: unknown) => logWarn(`${SELECT[direction]} failed`, error));
}

/** False when the dial must not go on (no device, or the user closed the picker). */
async function readyAudio(): Promise<boolean> {
  let devices: AudioDevice[];
  try {
    devices = await invoke('audio_get_devices');
  } catch {
    // Without a list the dial goes ahead; a device error comes back from the core.
    return true;
  }
  if (!devices.some((d) => canServe(d, 'input')) || !devices.some((d) => canServe(d, 'output'))) {
    toast(t('errors.noAudioDevice'), 'error');
    return false;
  }
  const directions: AudioDirection[] = ['input', 'output'];
  const resolved = {} as Record<AudioDirection, DeviceResolution>;
  for (const direction of directions) resolved[direction] = resolveAudioDevice(await storedChoice(direction), direction, devices);
  const missing = directions.filter((d) => resolved[d].kind === 'missing');
  if (missing.length === 0) {
    for (const direction of directions) {
      const choice = resolved[direction];
      if (choice.kind === 'resolved') await select(direction, choice.id);
    }
    return true;
  }
  const picked = await openAudioDevicePicker(missing, devices);
  if (!picked) return false;
  for (const direction of missing) {
    const name = picked[direction];
    if (name === undefined) continue;
    try {
      await writeSetting(SETTING[direction], name);
    } catch (error) {
      toast(t('errors.dialFailed', { error: String(error) }), 'error');
      return false;
    }
    const device = devices.find((d) => d.name === name);
    if (device) await select(direction, device.id);
  }
  return true;
}

/** Places a call to `destination`; answers whether it was placed. */
export async function placeCall(destination: string, options: { remoteName?: string } = {}): Promise<boolean> {
  const target = destination.trim();
  const accountId = dialAccountId();
  if (!target || !accountId) return false;
  const own = useAccountsStore.getState().defaultAccountId;
  const { registrations, registrationProblems } = useCallStore.getState();
  if (accountId === own && registrations[accountId] !== 'registered') {
    // A refusal the registrar gave is said: waiting would not mend it.
    const problem = registrations[accountId] === 'failed' ? registrationProblems[accountId] : undefined;
    toast(
      problem?.cause
        ? t('errors.accountFailed', { reason: registrationFailure(t, problem).text })
        : t('errors.accountNotRegistered'),
      'error',
    );
    return false;
  }
  if (!(await readyAudio())) return false;
  try {
    await startCall(accountId, target, options);
    return true;
  } catch (error) {
    const text = String(error);
    console.error('make_call failed', text);
    toast(isAudioDeviceError(text) ? t('errors.noAudioDevice') : t('errors.dialFailed', { error: text }), 'error');
    return false;
  }
}

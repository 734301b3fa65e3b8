// The one way the page places a new call, from any screen, softkey or link:
// the account the engine dials from, a microphone and a speaker to use (the
// user picks when the saved ones are gone), then the dial into the call
// model. Every refusal reaches the user as a toast. A consultation and a
// conference party take their account from the same place (calls/dialAccount)
// but skip the registration's and the devices' checks: they are dialled from
// within a call, whose line and devices are in use already.
import type { AudioDevice, AudioDeviceChoice } from '../../../bridge/commands';
import { toast } from '../../../lib/toast';
import { i18n } from '../../../i18n';
import { canServe, DEVICE_SETTING, isAudioDeviceError } from '../../../lib/audioDevices';
import { mediaService } from '../api/mediaService';
import { writeSetting } from '../../settings';
import { startCall, startPickup } from './holdAndDial';
import { openAudioDevicePicker } from './devicePicker';
import { registeredDialAccount } from './dialAccount';
import { shownErrorText } from '../../../lib/coreTexts';

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);

/** False when the dial must not go on (no device, or the user closed the picker). */
async function readyAudio(): Promise<boolean> {
  let devices: AudioDevice[];
  try {
    devices = await mediaService.devices();
  } catch {
    // Without a list the dial goes ahead; a device error comes back from the core.
    return true;
  }
  if (!devices.some((d) => canServe(d, 'input')) || !devices.some((d) => canServe(d, 'output'))) {
    toast(t('errors.noAudioDevice'), 'error');
    return false;
  }
  // The core opens the stored devices; a choice it reports missing is
  // the user's to make again (meanwhile the default device stands in).
  let choices: AudioDeviceChoice[];
  try {
    choices = await mediaService.applyDevices();
  } catch {
    return true;
  }
  const missing = choices.filter((c) => c.state === 'missing').map((c) => c.direction);
  if (missing.length === 0) return true;
  const picked = await openAudioDevicePicker(missing, devices);
  if (!picked) return false;
  for (const direction of missing) {
    const name = picked[direction];
    if (name === undefined) continue;
    try {
      // Writing the choice is what makes the core open it.
      await writeSetting(DEVICE_SETTING[direction], name);
    } catch (error) {
      toast(t('errors.dialFailed', { error: shownErrorText(error) }), 'error');
      return false;
    }
  }
  return true;
}

/** Places a call to `destination`; answers whether it was placed. */
export async function placeCall(destination: string, options: { remoteName?: string } = {}): Promise<boolean> {
  const target = destination.trim();
  if (!target) return false;
  const accountId = registeredDialAccount();
  if (!accountId) return false;
  if (!(await readyAudio())) return false;
  return placed(startCall(accountId, target, options));
}

/**
 * Picks up the call ringing at a busy lamp's extension, from the lamp's
 * account; answers whether it was placed.
 */
export async function pickUpCall(extension: string, options: { remoteName?: string } = {}): Promise<boolean> {
  if (!(await readyAudio())) return false;
  return placed(startPickup(extension, options));
}

async function placed(dial: Promise<string>): Promise<boolean> {
  try {
    await dial;
    return true;
  } catch (error) {
    const text = String(error);
    console.error('make_call failed', text);
    toast(isAudioDeviceError(text) ? t('errors.noAudioDevice') : t('errors.dialFailed', { error: shownErrorText(text) }), 'error');
    return false;
  }
}

// The stored microphone and speaker as the page shows them. The core
// resolves the stored names to its devices (at start and on every write,
// reading an older index too); the page only shows the choices and asks
// the user about one the core reports missing.
import type { AudioDevice, AudioDeviceChoice, AudioDirection } from '../bridge/commands';
import { statusNumbers } from './coreTexts';
import type { SettingKey } from './settingsKeys';

export type { AudioDevice, AudioDeviceChoice, AudioDirection };

// The setting of each choice.
export const DEVICE_SETTING: Readonly<Record<AudioDirection, SettingKey>> = { input: 'audio.input', output: 'audio.output' };

export type DeviceResolution =
  | { kind: 'default' }
  | { kind: 'resolved'; id: number; name: string }
  | { kind: 'missing' };

export function canServe(device: AudioDevice, direction: AudioDirection): boolean {
  return direction === 'input' ? device.inputCount > 0 : device.outputCount > 0;
}

const DIGITS = /^\d+$/;

export function resolveAudioDevice(
  stored: string,
  direction: AudioDirection,
  devices: readonly AudioDevice[],
): DeviceResolution {
  const text = stored.trim();
  if (text === '' || text === 'default') return { kind: 'default' };
  const found = DIGITS.test(text)
    ? devices.find((d) => d.id === Number(text))
    : devices.find((d) => d.name === text && canServe(d, direction));
  if (found && canServe(found, direction)) return { kind: 'resolved', id: found.id, name: found.name };
  return { kind: 'missing' };
}

// A stored setting as the device choice it holds: JSON text of a string is
// the choice, any other JSON value the default, text that is not JSON itself.
export function storedDeviceChoice(value: string | null | undefined): string {
  if (value === null || value === undefined || value === '') return 'default';
  try {
    const parsed: unknown = JSON.parse(value);
    return typeof parsed === 'string' ? parsed : 'default';
  } catch {
    return value;
  }
}

// The SIP library's audio-device errors are the statuses 420000 to 420999.
export function isAudioDeviceError(error: string): boolean {
  return statusNumbers(error, 'stackError').some((code) => code >= 420000 && code < 421000);
}

// Matching the stored microphone and speaker choices against the devices
// the core reports. Choices are names now; older installations stored the
// device index, which is still honoured.
import type { AudioDevice } from '../bridge/commands';

export type { AudioDevice };

// Which of the two choices: the settings `audio.input` and `audio.output`.
export type AudioDirection = 'input' | 'output';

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

// The name to store in place of an index of the earlier format; undefined
// when the stored text needs no migration.
export function legacyDeviceName(
  stored: string,
  direction: AudioDirection,
  devices: readonly AudioDevice[],
): string | undefined {
  const text = stored.trim();
  if (!DIGITS.test(text)) return undefined;
  const device = devices.find((d) => d.id === Number(text) && canServe(d, direction));
  return device ? device.name : 'default';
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
  for (const match of error.matchAll(/pjsua returned error (\d+)/g)) {
    const code = Number(match[1]);
    if (code >= 420000 && code < 421000) return true;
  }
  return false;
}

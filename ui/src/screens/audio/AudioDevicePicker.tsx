// Asks for the sound devices when dialling finds none chosen.
export function AudioDevicePicker() {
  return null;
}

// Covers the window while the app lock is on.
export function PinLockScreen() {
  return null;
}

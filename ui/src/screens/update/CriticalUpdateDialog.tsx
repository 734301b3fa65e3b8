// Blocks the window while a mandatory update installs.
export function CriticalUpdateDialog() {
  return null;
}

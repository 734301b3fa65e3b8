// Keeps the floating call window in step with the main one.
export function FloatingWindowBridge() {
  return null;
}

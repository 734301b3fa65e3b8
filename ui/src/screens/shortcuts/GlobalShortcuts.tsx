// The window's keyboard shortcuts.
export function GlobalShortcuts() {
  return null;
}

// The command palette (mod+k).
export function CommandPalette() {
  return null;
}

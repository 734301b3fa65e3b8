// Keyboard shortcut texts such as "mod+shift+l": the last piece is the key,
// the others modifiers; "mod" is Meta on a Mac and Ctrl elsewhere.
export interface ShortcutKeyEvent {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

function isMac(): boolean {
  return typeof navigator !== 'undefined' && navigator.platform.toUpperCase().includes('MAC');
}

export function matchesShortcut(shortcut: string, event: ShortcutKeyEvent): boolean {
  const parts = shortcut.toLowerCase().split('+');
  const key = parts[parts.length - 1];
  const mods = new Set(parts.slice(0, -1));
  const modDown = isMac() ? event.metaKey : event.ctrlKey;
  if (mods.has('mod') !== modDown) return false;
  if (mods.has('shift') !== event.shiftKey) return false;
  if (mods.has('alt') !== event.altKey) return false;
  const pressed = (event.key ?? '').toLowerCase();
  return pressed === key || (key === 'esc' && pressed === 'escape');
}

/** A text input, a text area or an editable element: plain keys there are typing. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as HTMLElement).tagName !== 'string') return false;
  const el = target as HTMLElement;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable;
}

/** Whether a shortcut may fire from an event aimed at `target`. */
export function shortcutAllowedIn(shortcut: string, target: EventTarget | null): boolean {
  const s = shortcut.toLowerCase();
  return !isTypingTarget(target) || s.includes('mod') || s.includes('shift');
}

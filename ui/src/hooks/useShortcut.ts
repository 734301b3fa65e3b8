import { useEffect, useRef } from 'react';
import { matchesShortcut, shortcutAllowedIn } from '../lib/shortcuts';
import { interfaceBlocked } from '../stores/criticalUpdateStore';

/** Runs `action` on a key-down matching `shortcut` while `enabled`. */
export function useShortcut(shortcut: string, action: (event: KeyboardEvent) => void, enabled = true): void {
  const latest = useRef(action);
  useEffect(() => {
    latest.current = action;
  });
  useEffect(() => {
    if (!enabled) return;
    const onKey = (event: KeyboardEvent) => {
      if (interfaceBlocked()) return;
      // An overlay that closed on this key has stopped it already.
      if (event.defaultPrevented) return;
      if (!shortcutAllowedIn(shortcut, event.target)) return;
      if (!matchesShortcut(shortcut, event)) return;
      event.preventDefault();
      latest.current(event);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [shortcut, enabled]);
}

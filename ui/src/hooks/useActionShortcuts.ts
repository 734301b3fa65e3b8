import { useEffect, useRef } from 'react';
import { actionShortcuts, performAction, type ActionInput } from '../actions/registry';
import { matchesShortcut, shortcutAllowedIn } from '../lib/shortcuts';
import { interfaceBlocked } from '../features/updates/store/criticalUpdateStore';

/**
 * Arms every action's shortcuts while mounted: a key-down that matches one
 * whose action may run now runs it, and goes no further.
 */
export function useActionShortcuts(navigate: NonNullable<ActionInput['navigate']>): void {
  const latest = useRef(navigate);
  useEffect(() => {
    latest.current = navigate;
  });
  useEffect(() => {
    const bindings = actionShortcuts();
    const onKey = (event: KeyboardEvent) => {
      if (interfaceBlocked()) return;
      // An overlay that closed on this key has stopped it already.
      if (event.defaultPrevented) return;
      const hit = bindings.find(
        (b) => shortcutAllowedIn(b.shortcut, event.target) && matchesShortcut(b.shortcut, event) && (b.action.enabled?.() ?? true),
      );
      if (!hit) return;
      event.preventDefault();
      void performAction(hit.id, { event, navigate: latest.current });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

// A modal surface keeps the keyboard inside it: Tab and Shift+Tab go round
// its own controls instead of reaching the page behind, and when it closes
// the focus goes back to what held it when it opened, if that is still there.
import { useEffect, type RefObject } from 'react';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Read when the surface closes, not when it opens: the opener is taken as
// the surface is asked for, which may be after this hook first ran.
const openerNow = (opener: RefObject<HTMLElement | null>) => opener.current;

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[inert], [hidden]'));
}

/**
 * Traps Tab inside `ref` while `active`. `opener` names what had the focus
 * when a surface that focuses a field of its own on mount was asked for;
 * without it, what has the focus when the trap starts.
 */
export function useFocusTrap(ref: RefObject<HTMLElement | null>, active = true, opener?: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    if (!active) return;
    const held = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const onKey = (e: KeyboardEvent) => {
      const root = ref.current;
      if (e.key !== 'Tab' || !root) return;
      const items = focusables(root);
      if (items.length === 0) {
        e.preventDefault();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const inside = root.contains(document.activeElement);
      if (e.shiftKey && (!inside || document.activeElement === first)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (!inside || document.activeElement === last)) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      // The surface is gone with the focus it held, which fell to the body;
      // a focus some action moved elsewhere on closing stays where it went.
      const now = document.activeElement;
      const lost = !now || now === document.body;
      const back = opener ? openerNow(opener) : held;
      if (lost && back?.isConnected) back.focus();
    };
  }, [ref, active, opener]);
}

import { useEffect, useState } from 'react';

/** Key presses belong to a field being typed in, except a search field. */
function typingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement) {
    const placeholder = (target.placeholder ?? '').toLowerCase();
    return !(target.type === 'search' || placeholder.includes('buscar'));
  }
  return target instanceof HTMLTextAreaElement || target.isContentEditable;
}

/** The focused index of a list moved by Up and Down; Enter activates it. -1 is none. */
export function useListKeyboardNav(count: number, onActivate: (index: number) => void): number {
  const [focused, setFocused] = useState(-1);
  const shown = focused >= count ? count - 1 : focused;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (typingTarget(e.target)) return;
      if (e.key === 'ArrowDown') {
        e.preventDefault();
        setFocused((f) => Math.min(Math.min(f, count - 1) + 1, count - 1));
      } else if (e.key === 'ArrowUp') {
        e.preventDefault();
        setFocused((f) => Math.max(Math.min(f, count - 1) - 1, 0));
      } else if (e.key === 'Enter' && shown >= 0 && shown < count) {
        onActivate(shown);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [count, onActivate, shown]);

  useEffect(() => {
    if (shown < 0) return;
    const item = document.querySelectorAll('[data-nav-item]')[shown];
    if (item instanceof HTMLElement && typeof item.scrollIntoView === 'function')
      item.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  }, [shown]);

  return shown;
}

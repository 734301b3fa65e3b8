import { useEffect, useRef, useState } from 'react';

// Whether a key press belongs to the focused field rather than the list: a
// search box (type "search", or "buscar" in its placeholder) does not keep
// the list's keys.
function fieldKeepsKeys(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement) {
    if (target.type === 'search') return false;
    if ((target.placeholder ?? '').toLowerCase().includes('buscar')) return false;
    return true;
  }
  return target instanceof HTMLTextAreaElement || target.isContentEditable;
}

// Up and Down move the focused row, Enter activates it; rows are the
// elements marked data-nav-item, in document order.
export function useListNavigation(count: number, onActivate: (index: number) => void) {
  const [focused, setFocused] = useState(-1);
  const activate = useRef(onActivate);
  activate.current = onActivate;

  useEffect(() => {
    if (focused >= count) setFocused(count - 1);
  }, [count, focused]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (fieldKeepsKeys(event.target)) return;
      if (event.key === 'ArrowDown' && count > 0) {
        event.preventDefault();
        setFocused((f) => Math.min(f + 1, count - 1));
      } else if (event.key === 'ArrowUp' && count > 0) {
        event.preventDefault();
        setFocused((f) => Math.max(f - 1, 0));
      } else if (event.key === 'Enter' && focused >= 0 && focused < count) {
        activate.current(focused);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [count, focused]);

  useEffect(() => {
    if (focused < 0) return;
    const item = document.querySelectorAll('[data-nav-item]')[focused];
    if (item instanceof HTMLElement) item.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [focused]);

  return { focused, setFocused };
}

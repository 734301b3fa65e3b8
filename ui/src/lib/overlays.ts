// Whether an overlay (dialog, sheet, popover, menu, device picker) was open
// when a key went down. Read in the capture phase, before any overlay can
// close on the same key and leave the DOM as if it had never been there.
const OVERLAY = '[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"], [data-radix-popper-content-wrapper]';

const seen = new WeakMap<Event, boolean>();

function record(event: KeyboardEvent): void {
  seen.set(event, document.querySelector(OVERLAY) !== null);
}

/** Starts watching key-downs; answers the function that stops it. */
export function watchOverlaysOnKeydown(): () => void {
  window.addEventListener('keydown', record, true);
  return () => window.removeEventListener('keydown', record, true);
}

export function overlayOpenAt(event: KeyboardEvent): boolean {
  return seen.get(event) ?? document.querySelector(OVERLAY) !== null;
}

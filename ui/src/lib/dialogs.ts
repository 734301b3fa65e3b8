// The questions the page asks the user (confirm, prompt): any layer asks
// here, and the mounted DialogHost shows them. The host mounts once the
// window's first frame is drawn; a question asked before then waits for it
// rather than being answered "no" unseen.
import { onPageReset } from './pageState';

export interface Question {
  kind: 'confirm' | 'prompt';
  title: string;
  message?: string;
  placeholder?: string;
  defaultValue?: string;
  inputType?: string;
  /** A word after the field that says what its number counts ("dias"). */
  unit?: string;
  resolve: (answer: unknown) => void;
}

type Sink = (q: Question) => void;
let sink: Sink | null = null;
let waiting: Question | null = null;

function ask(q: Question): void {
  if (sink) {
    sink(q);
    return;
  }
  waiting?.resolve(null);
  waiting = q;
}

/** Connects the host and hands it a question that came first; answers the function that disconnects it. */
export function connectDialogHost(next: Sink): () => void {
  sink = next;
  if (waiting) {
    const early = waiting;
    waiting = null;
    next(early);
  }
  return () => {
    if (sink === next) sink = null;
  };
}

// A question still waiting for a host is dropped, unanswered, as a new page load does.
onPageReset(() => {
  waiting = null;
});

/** True when the user confirms; false when cancelled or replaced. */
export function confirmDialog(title: string, message = ''): Promise<boolean> {
  return new Promise((resolve) => ask({ kind: 'confirm', title, message, resolve: (a) => resolve(a === true) }));
}

/** The typed text when the user confirms; null otherwise. `placeholder` also names the field. */
export function promptDialog(
  title: string,
  options: { message?: string; placeholder?: string; defaultValue?: string; inputType?: string; unit?: string } = {},
): Promise<string | null> {
  return new Promise((resolve) =>
    ask({ kind: 'prompt', title, ...options, resolve: (a) => resolve(typeof a === 'string' ? a : null) }),
  );
}

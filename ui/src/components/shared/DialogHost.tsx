import { useEffect, useRef, useState } from 'react';

interface Question {
  kind: 'confirm' | 'prompt';
  title: string;
  message?: string;
  placeholder?: string;
  defaultValue?: string;
  inputType?: string;
  resolve: (answer: unknown) => void;
}

type Sink = (q: Question) => void;
let sink: Sink | null = null;
// The host mounts once the window's first frame is drawn; a question asked
// before then waits for it rather than being answered "no" unseen.
let waiting: Question | null = null;

function ask(q: Question): void {
  if (sink) {
    sink(q);
    return;
  }
  waiting?.resolve(null);
  waiting = q;
}

/** Drops a question still waiting for a host, unanswered, as a new page load does. */
export function resetDialogs(): void {
  waiting = null;
}

/** True when the user confirms; false when cancelled or replaced. */
export function confirmDialog(title: string, message = ''): Promise<boolean> {
  return new Promise((resolve) => ask({ kind: 'confirm', title, message, resolve: (a) => resolve(a === true) }));
}

/** The typed text when the user confirms; null otherwise. */
export function promptDialog(
  title: string,
  options: { placeholder?: string; defaultValue?: string; inputType?: string } = {},
): Promise<string | null> {
  return new Promise((resolve) =>
    ask({ kind: 'prompt', title, ...options, resolve: (a) => resolve(typeof a === 'string' ? a : null) }),
  );
}

export function DialogHost() {
  const [question, setQuestion] = useState<Question | null>(null);
  const [value, setValue] = useState('');
  const current = useRef<Question | null>(null);

  useEffect(() => {
    sink = (q) => {
      // A new question drops the open one, whose action then does not run.
      current.current?.resolve(null);
      current.current = q;
      setValue(q.defaultValue ?? '');
      setQuestion(q);
    };
    if (waiting) {
      const early = waiting;
      waiting = null;
      sink(early);
    }
    return () => {
      sink = null;
      current.current?.resolve(null);
      current.current = null;
    };
  }, []);

  if (!question) return null;
  const close = (answer: unknown) => {
    question.resolve(answer);
    current.current = null;
    setQuestion(null);
  };
  const confirm = () => close(question.kind === 'confirm' ? true : value);

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center">
      <div className="absolute inset-0 bg-black/50" data-testid="dialog-backdrop" onClick={() => close(null)} />
      <div
        role="dialog"
        aria-modal="true"
        aria-label={question.title}
        className="relative w-[min(360px,90vw)] rounded-xl border bg-background p-5 elev-md"
      >
        <h2 className="text-base font-semibold">{question.title}</h2>
        {question.message && <p className="mt-2 text-sm text-muted-foreground">{question.message}</p>}
        {question.kind === 'prompt' && (
          <input
            autoFocus
            type={question.inputType ?? 'text'}
            placeholder={question.placeholder}
            value={value}
            onChange={(e) => setValue(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && confirm()}
            className="mt-3 w-full rounded-md border bg-background px-3 py-2 text-sm"
          />
        )}
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded-md border px-3 py-1.5 text-sm" onClick={() => close(null)}>
            Cancelar
          </button>
          <button
            type="button"
            className="rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground"
            onClick={confirm}
          >
            Confirmar
          </button>
        </div>
      </div>
    </div>
  );
}

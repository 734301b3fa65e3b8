// One question at a time over a dimmed backdrop: confirmDialog answers
// true or false, promptDialog the typed text or null. A new question
// replaces an open one, whose caller then gets the cancelled answer.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';

interface Question {
  kind: 'confirm' | 'prompt';
  title: string;
  message?: string;
  placeholder?: string;
  defaultValue?: string;
  inputType?: string;
  answer: (value: string | boolean | null) => void;
}

let current: Question | null = null;
const watchers = new Set<() => void>();

function show(next: Question | null) {
  const previous = current;
  current = next;
  if (previous && previous !== next) previous.answer(previous.kind === 'confirm' ? false : null);
  watchers.forEach((w) => w());
}

export function confirmDialog(title: string, message = ''): Promise<boolean> {
  return new Promise((resolve) => show({ kind: 'confirm', title, message, answer: (v) => resolve(v === true) }));
}

export function promptDialog(title: string, placeholder = '', defaultValue = '', inputType = 'text'): Promise<string | null> {
  return new Promise((resolve) =>
    show({ kind: 'prompt', title, placeholder, defaultValue, inputType, answer: (v) => resolve(typeof v === 'string' ? v : null) }));
}

function subscribe(watcher: () => void) {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

export function DialogHost() {
  const question = useSyncExternalStore(subscribe, () => current);
  const [text, setText] = useState('');
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    setText(question?.defaultValue ?? '');
    if (question?.kind === 'prompt') input.current?.focus();
  }, [question]);

  useEffect(() => {
    if (!question) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        cancel();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });

  if (!question) return null;
  const finish = (value: string | boolean | null) => {
    current = null;
    question.answer(value);
    watchers.forEach((w) => w());
  };
  const cancel = () => finish(question.kind === 'confirm' ? false : null);
  const confirm = () => finish(question.kind === 'confirm' ? true : text);

  return (
    <div className="fixed inset-0 z-[60] flex items-center justify-center bg-black/50" onMouseDown={(e) => e.target === e.currentTarget && cancel()}>
      <div role="dialog" aria-modal="true" aria-label={question.title}
        className="w-[min(360px,90vw)] rounded-xl border bg-popover p-5 text-popover-foreground shadow-xl">
        <h2 className="text-base font-semibold">{question.title}</h2>
        {question.message && <p className="mt-2 text-sm text-muted-foreground">{question.message}</p>}
        {question.kind === 'prompt' && (
          <input ref={input} type={question.inputType} value={text} placeholder={question.placeholder} aria-label={question.placeholder || question.title}
            onChange={(e) => setText(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && confirm()}
            className="mt-3 h-9 w-full rounded-md border border-input bg-background px-3 text-sm outline-none focus:ring-2 focus:ring-ring" />
        )}
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" onClick={cancel} className="rounded-md border border-input px-4 py-1.5 text-sm hover:bg-accent">Cancelar</button>
          <button type="button" onClick={confirm} className="rounded-md bg-primary px-4 py-1.5 text-sm font-medium text-primary-foreground">Confirmar</button>
        </div>
      </div>
    </div>
  );
}

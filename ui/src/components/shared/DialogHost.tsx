import { useEffect, useState } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { create } from 'zustand';
import { Button } from './Button';

interface Question {
  kind: 'confirm' | 'prompt';
  title: string;
  message?: string;
  placeholder?: string;
  defaultValue?: string;
  inputType?: string;
  answer: (value: unknown) => void;
}

// One question at a time: a new one replaces the open one, whose caller
// then never hears back (its action does not run).
const useQuestion = create<{ current: Question | null }>(() => ({ current: null }));

function ask<T>(question: Omit<Question, 'answer'>): Promise<T> {
  return new Promise<T>((resolve) => {
    useQuestion.setState({ current: { ...question, answer: (v) => resolve(v as T) } });
  });
}

// Fulfilled with true when the user confirms; never settles on cancel.
export function confirmDialog(title: string, message = ''): Promise<true> {
  return ask<true>({ kind: 'confirm', title, message });
}

// Fulfilled with the typed text when the user confirms.
export function promptDialog(title: string, placeholder = '', defaultValue = '', inputType = 'text'): Promise<string> {
  return ask<string>({ kind: 'prompt', title, placeholder, defaultValue, inputType });
}

export function DialogHost() {
  const current = useQuestion((s) => s.current);
  const [text, setText] = useState('');
  useEffect(() => setText(current?.defaultValue ?? ''), [current]);
  const close = () => useQuestion.setState({ current: null });
  const confirm = () => {
    if (!current) return;
    const answer = current.kind === 'confirm' ? true : text;
    close();
    current.answer(answer);
  };
  return (
    <Dialog.Root open={current !== null} onOpenChange={(open) => !open && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[60] bg-black/50" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-[61] w-[min(360px,90vw)] -translate-x-1/2 -translate-y-1/2 rounded-xl border border-border bg-card p-5 text-card-foreground shadow-xl"
        >
          <Dialog.Title className="text-base font-semibold">{current?.title}</Dialog.Title>
          {current?.message ? <p className="mt-2 text-sm text-muted-foreground">{current.message}</p> : null}
          {current?.kind === 'prompt' && (
            <form
              onSubmit={(e) => {
                e.preventDefault();
                confirm();
              }}
            >
              <input
                autoFocus
                type={current.inputType ?? 'text'}
                value={text}
                placeholder={current.placeholder}
                onChange={(e) => setText(e.target.value)}
                className="mt-3 h-9 w-full rounded-md border border-input bg-background px-3 text-sm"
              />
            </form>
          )}
          <div className="mt-5 flex justify-end gap-2">
            <Button variant="ghost" onClick={close}>
              Cancelar
            </Button>
            <Button onClick={confirm}>Confirmar</Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

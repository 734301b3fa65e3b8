import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { connectDialogHost, type Question } from '../../lib/dialogs';
import { useFocusTrap } from '../../hooks/useFocusTrap';

export function DialogHost() {
  const { t } = useTranslation();
  const [question, setQuestion] = useState<Question | null>(null);
  const [value, setValue] = useState('');
  const current = useRef<Question | null>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  // Where the focus was when the first of the open questions came.
  const opener = useRef<HTMLElement | null>(null);
  const surface = useRef<HTMLDivElement>(null);
  useFocusTrap(surface, question !== null, opener);

  useEffect(() => {
    const disconnect = connectDialogHost((q) => {
      // A new question drops the open one, whose action then does not run.
      if (!current.current) opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      current.current?.resolve(null);
      current.current = q;
      setValue(q.defaultValue ?? '');
      setQuestion(q);
    });
    return () => {
      disconnect();
      current.current?.resolve(null);
      current.current = null;
    };
  }, []);

  // Escape answers "no"; a confirmation starts on its harmless button, so
  // that a stray Enter never confirms a deletion. Focus goes back where it
  // was when the question came.
  useEffect(() => {
    if (!question) return;
    if (question.kind === 'confirm') cancelButton.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || current.current !== question) return;
      e.preventDefault();
      question.resolve(null);
      current.current = null;
      setQuestion(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [question]);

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
        ref={surface}
        role="dialog"
        aria-modal="true"
        aria-label={question.title}
        className="relative w-[min(360px,90vw)] rounded-xl border bg-background p-5 elev-md"
      >
        <h2 className="text-base font-semibold">{question.title}</h2>
        {question.message && <p className="mt-2 text-sm text-muted-foreground">{question.message}</p>}
        {question.kind === 'prompt' && (
          <label className="mt-3 flex items-center gap-2">
            <input
              autoFocus
              type={question.inputType ?? 'text'}
              placeholder={question.placeholder}
              aria-label={question.placeholder}
              value={value}
              onChange={(e) => setValue(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && confirm()}
              className="min-w-0 flex-1 rounded-md border bg-background px-3 py-2 text-sm"
            />
            {question.unit && <span className="text-sm text-muted-foreground">{question.unit}</span>}
          </label>
        )}
        <div className="mt-4 flex justify-end gap-2">
          <button ref={cancelButton} type="button" className="rounded-md border px-3 py-1.5 text-sm" onClick={() => close(null)}>
            {t('common.cancel')}
          </button>
          <button
            type="button"
            className="rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground"
            onClick={confirm}
          >
            {t('common.confirm')}
          </button>
        </div>
      </div>
    </div>
  );
}

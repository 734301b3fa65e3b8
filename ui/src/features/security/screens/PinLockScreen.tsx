// Covers the window while the app lock is on; only the right PIN lifts it.
import { Delete, Lock } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { appLock } from '../api/security';
import { useSecurityStore } from '../store/securityStore';

const MAX_DIGITS = 8;
const MIN_DIGITS = 4;

export function PinLockScreen() {
  const locked = useSecurityStore((s) => s.isLocked);
  return locked ? <LockPad /> : null;
}

function LockPad() {
  const { t } = useTranslation();
  const [digits, setDigits] = useState('');
  const [wrong, setWrong] = useState(false);
  const [busy, setBusy] = useState(false);
  // Keys can come faster than the screen redraws: the handlers read the
  // entry as typed so far, not as last drawn.
  const entry = useRef('');
  const working = useRef(false);
  const clearLater = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (clearLater.current && clearTimeout(clearLater.current)), []);

  const setEntry = useCallback((v: string) => {
    entry.current = v;
    setDigits(v);
  }, []);
  const add = useCallback(
    (d: string) => {
      if (entry.current.length < MAX_DIGITS) setEntry(entry.current + d);
    },
    [setEntry],
  );
  const back = useCallback(() => setEntry(entry.current.slice(0, -1)), [setEntry]);
  const submit = useCallback(async () => {
    if (working.current || entry.current.length < MIN_DIGITS) return;
    working.current = true;
    setBusy(true);
    const ok = await appLock
      .verifyAndUnlock(entry.current)
      // A PIN that cannot be checked does not unlock; it reads as a wrong one.
      .catch(() => false);
    working.current = false;
    setBusy(false);
    if (ok) return;
    setWrong(true);
    clearLater.current = setTimeout(() => {
      setEntry('');
      setWrong(false);
    }, 600);
  }, [setEntry]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // Nothing under the lock may see a key.
      e.stopPropagation();
      if (working.current) return;
      if (/^\d$/.test(e.key)) add(e.key);
      else if (e.key === 'Backspace') back();
      else if (e.key === 'Enter') void submit();
      else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [add, back, submit]);

  const keys = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '', '0', 'back'];
  return (
    <div
      className="fixed inset-0 z-[1000] flex flex-col items-center justify-center gap-6 bg-background text-foreground"
      data-testid="pin-lock"
    >
      <Lock className="h-10 w-10 text-primary" aria-hidden />
      <div className="text-center">
        <h1 className="text-xl font-semibold">{t('security.lockTitle', 'Aplicativo bloqueado')}</h1>
        <p className={wrong ? 'text-sm text-destructive' : 'text-sm text-muted-foreground'}>
          {wrong
            ? t('security.pinWrong', 'PIN incorreto, tente novamente')
            : t('security.lockSubtitle', 'Digite seu PIN para desbloquear')}
        </p>
      </div>
      <div className={`flex gap-2 ${wrong ? 'animate-[pin-shake_0.4s]' : ''}`} data-testid="pin-dots">
        {Array.from({ length: MAX_DIGITS }, (_, i) => (
          <span
            key={i}
            data-filled={i < digits.length}
            className={`h-3 w-3 rounded-full border ${
              i < digits.length ? (wrong ? 'border-destructive bg-destructive' : 'border-primary bg-primary') : 'border-muted-foreground'
            }`}
          />
        ))}
      </div>
      <div className="grid grid-cols-3 gap-3">
        {keys.map((k, i) =>
          k === '' ? (
            <span key={i} />
          ) : (
            <button
              key={i}
              type="button"
              className="h-14 w-14 rounded-full bg-muted text-lg font-medium hover:bg-accent disabled:opacity-50"
              disabled={busy}
              aria-label={k === 'back' ? 'Backspace' : k}
              onClick={() => (k === 'back' ? back() : add(k))}
            >
              {k === 'back' ? <Delete className="mx-auto h-5 w-5" aria-hidden /> : k}
            </button>
          ),
        )}
      </div>
      <button
        type="button"
        className="rounded-md bg-primary px-6 py-2 text-primary-foreground disabled:opacity-50"
        disabled={busy || digits.length < MIN_DIGITS}
        onClick={() => void submit()}
      >
        {busy ? '…' : t('security.unlock', 'Desbloquear')}
      </button>
    </div>
  );
}

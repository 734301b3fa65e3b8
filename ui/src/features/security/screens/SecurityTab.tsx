// The security tab: setting, changing and removing the app-lock PIN, and
// the lock options.
import { useState } from 'react';
import { Lock, ShieldCheck, ShieldOff } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { reportFailure } from '../../../lib/failureToast';
import { filterPin } from '../../../lib/formInputs';
import { appLock } from '../api/security';
import { useSecurityStore } from '../store/securityStore';
import { ChoiceRow, SectionHeading, SwitchRow } from '../../settings';

type Mode = 'idle' | 'setup' | 'change' | 'remove';

function PinInput({ label, value, onChange, autoFocus }: {
  label: string; value: string; onChange: (v: string) => void; autoFocus?: boolean;
}) {
  return (
    // No maxLength: the browser would cut a paste to 8 characters before the
    // digits are picked out of it; the filter keeps the first 8 digits instead.
    <input type="password" inputMode="numeric" autoComplete="off" aria-label={label} placeholder={label}
      autoFocus={autoFocus} value={value} onChange={(e) => onChange(filterPin(e.target.value))}
      onPaste={(e) => {
        e.preventDefault();
        const el = e.currentTarget;
        const start = el.selectionStart ?? value.length;
        const end = el.selectionEnd ?? value.length;
        onChange(filterPin(value.slice(0, start) + e.clipboardData.getData('text') + value.slice(end)));
      }}
      className="my-1.5 h-9 w-full rounded-md border border-input bg-background px-3 font-mono text-sm tracking-widest outline-none focus:ring-2 focus:ring-ring" />
  );
}

const btn = 'rounded-md px-4 py-1.5 text-sm font-medium disabled:opacity-40';

export function SecurityTab() {
  const { t } = useTranslation();
  const pinEnabled = useSecurityStore((s) => s.pinEnabled);
  const lockOnStart = useSecurityStore((s) => s.lockOnStart);
  const autoLockMinutes = useSecurityStore((s) => s.autoLockMinutes);
  const requireForHistory = useSecurityStore((s) => s.requireForHistory);
  const [mode, setMode] = useState<Mode>('idle');
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const reset = () => {
    setMode('idle');
    setCurrent('');
    setNext('');
    setConfirm('');
    setError('');
  };

  const checkNew = () => {
    if (next.length < 4) return t('security.errors.tooShort', 'O PIN precisa ter pelo menos 4 dígitos');
    if (next !== confirm) return t('security.errors.mismatch', 'Os PINs não coincidem');
    return null;
  };

  const run = async (work: () => Promise<void>, failure: (e: unknown) => string) => {
    setBusy(true);
    try {
      await work();
      reset();
    } catch (e) {
      setError(failure(e));
    } finally {
      setBusy(false);
    }
  };

  const store = () => appLock;
  const create = () => {
    const problem = checkNew();
    if (problem) return setError(problem);
    void run(async () => {
      await store().setPin(next);
      await store().setConfig({ pinEnabled: true });
    }, (e) => String(e));
  };
  const change = () => {
    const problem = checkNew();
    if (problem) return setError(problem);
    void run(() => store().changePin(current, next), () => t('security.errors.wrongCurrent', 'PIN atual incorreto'));
  };
  const remove = () => {
    void run(async () => {
      await store().clearPin(current);
      await store().setConfig({ pinEnabled: false });
    }, () => t('security.errors.wrongCurrent', 'PIN atual incorreto'));
  };
  const setConfig = (c: Parameters<ReturnType<typeof store>['setConfig']>[0]) => {
    store().setConfig(c).catch(reportFailure('security setting failed'));
  };

  return (
    <div>
      <SectionHeading icon={Lock} title={t('settings.security.title')} />
      {mode === 'idle' && !pinEnabled && (
        <div className="rounded-lg border p-4">
          <div className="flex items-center gap-2 text-sm font-medium"><ShieldOff className="size-4" aria-hidden />{t('security.notSet', 'PIN não configurado')}</div>
          <p className="mt-1 text-xs text-muted-foreground">{t('security.notSetDescription')}</p>
          <button type="button" className={`${btn} mt-3 bg-primary text-primary-foreground`} onClick={() => setMode('setup')}>
            {t('security.enable', 'Configurar PIN')}
          </button>
        </div>
      )}
      {mode === 'idle' && pinEnabled && (
        <div className="rounded-lg border p-4">
          <div className="flex items-center justify-between gap-2">
            <div className="flex items-center gap-2 text-sm font-medium"><ShieldCheck className="size-4 text-emerald-500" aria-hidden />{t('security.enabled', 'PIN ativado')}</div>
            <button type="button" className={`${btn} border border-input hover:bg-accent`} onClick={() => appLock.lockNow()}>{t('security.lockNow', 'Bloquear agora')}</button>
          </div>
          <div className="mt-3 flex gap-2">
            <button type="button" className={`${btn} border border-input hover:bg-accent`} onClick={() => setMode('change')}>{t('security.changePin', 'Alterar PIN')}</button>
            <button type="button" className={`${btn} border border-input text-red-600 dark:text-red-400 hover:bg-accent`} onClick={() => setMode('remove')}>{t('security.removePin', 'Remover PIN')}</button>
          </div>
        </div>
      )}
      {mode !== 'idle' && (
        <form className="rounded-lg border p-4" onSubmit={(e) => {
          e.preventDefault();
          if (mode === 'setup') create();
          else if (mode === 'change') change();
          else remove();
        }}>
          {mode === 'setup' && <p className="mb-2 text-xs text-muted-foreground">{t('security.setupHint', 'Escolha um PIN de 4 a 8 dígitos. Ele será exigido ao iniciar o app ou após o período de inatividade.')}</p>}
          {mode === 'remove' && <p className="mb-2 text-xs text-muted-foreground">{t('security.removeConfirm')}</p>}
          {(mode === 'change' || mode === 'remove') && (
            <PinInput label={t('security.currentPin', 'PIN atual')} value={current} onChange={setCurrent} autoFocus />
          )}
          {(mode === 'setup' || mode === 'change') && (
            <>
              <PinInput label={t('security.newPin', 'Novo PIN (4–8 dígitos)')} value={next} onChange={setNext} autoFocus={mode === 'setup'} />
              <PinInput label={t('security.confirmPin', 'Confirme o novo PIN')} value={confirm} onChange={setConfirm} />
            </>
          )}
          {error && <p role="alert" className="my-1 text-xs text-red-600 dark:text-red-400">{error}</p>}
          <div className="mt-2 flex gap-2">
            <button type="submit" disabled={busy}
              className={`${btn} ${mode === 'remove' ? 'bg-red-600 text-white' : 'bg-primary text-primary-foreground'}`}>
              {mode === 'setup' ? t('security.create', 'Criar PIN') : mode === 'change' ? t('security.save', 'Salvar') : t('security.removePin', 'Remover PIN')}
            </button>
            <button type="button" className={`${btn} border border-input hover:bg-accent`} onClick={reset}>{t('common.cancel', 'Cancelar')}</button>
          </div>
        </form>
      )}
      {pinEnabled && (
        <div className="mt-4">
          <SwitchRow label={t('security.lockOnStart')} description={t('security.lockOnStartDescription')}
            checked={lockOnStart} onChange={(v) => setConfig({ lockOnStart: v })} />
          <ChoiceRow label={t('security.autoLock')} description={t('security.autoLockDescription')}
            value={String(autoLockMinutes)} onChange={(v) => setConfig({ autoLockMinutes: Number(v) })}
            options={[
              { value: '0', label: t('security.autoLockOff') },
              ...[1, 5, 15, 30, 60].map((m) => ({ value: String(m), label: `${m} min` })),
            ]} />
          <SwitchRow label={t('security.requireForHistory')} description={t('security.requireForHistoryDescription')}
            checked={requireForHistory} onChange={(v) => setConfig({ requireForHistory: v })} />
        </div>
      )}
    </div>
  );
}

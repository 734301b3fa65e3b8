// Covers the window while a mandatory update waits. Where this installation
// can install it, the only ways on are installing or, once an install has
// failed, quitting or going on without it; where it cannot (a system-wide
// installation), it says so and can be closed.
import { AlertTriangle, Loader2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useFocusTrap } from '../../../hooks/useFocusTrap';
import { useTranslation } from 'react-i18next';
import { FailureDetail } from '../../../components/shared/FailureDetail';
import { toastFailure } from '../../../lib/failureToast';
import { dismissCriticalUpdate } from '../api/updates';
import { updaterService } from '../api/updaterService';
import { useCriticalUpdateStore } from '../store/criticalUpdateStore';
import { shownErrorText } from '../../../lib/coreTexts';
import { downloadPercent } from '../../../lib/version';

type Phase =
  | { kind: 'idle' }
  | { kind: 'downloading'; downloaded: number; total: number }
  | { kind: 'installing' }
  | { kind: 'error'; text: string };

const button = 'rounded-md px-4 py-2 text-sm font-medium';

export function CriticalUpdateDialog() {
  const info = useCriticalUpdateStore((s) => s.info);
  const { t } = useTranslation();
  const [phase, setPhase] = useState<Phase>({ kind: 'idle' });
  const surface = useRef<HTMLDivElement>(null);
  useFocusTrap(surface, info !== null && info !== undefined);

  useEffect(
    () =>
      updaterService.onProgress((p) => {
        if (p.phase === 'started') setPhase({ kind: 'downloading', downloaded: 0, total: p.total ?? 0 });
        else if (p.phase === 'downloading')
          setPhase({ kind: 'downloading', downloaded: p.downloaded ?? 0, total: p.total ?? 0 });
        else if (p.phase === 'finished') setPhase({ kind: 'installing' });
      }),
    [],
  );

  if (!info) return null;
  const installable = info.installable !== false;
  const install = () => {
    setPhase({ kind: 'downloading', downloaded: 0, total: 0 });
    updaterService.install().catch((e: unknown) => setPhase({ kind: 'error', text: shownErrorText(e) }));
  };
  const goOn = () => {
    setPhase({ kind: 'idle' });
    dismissCriticalUpdate();
  };
  const quit = () => updaterService.quitProgram().catch((e: unknown) => toastFailure('quit failed', e));
  return (
    <div
      ref={surface}
      className="fixed inset-0 z-[1000] flex items-center justify-center bg-background/95 p-6"
      role="alertdialog"
      aria-modal="true"
      aria-labelledby="critical-update-title"
      data-critical-update={installable ? phase.kind : 'not-installable'}
      onKeyDownCapture={(e) => e.stopPropagation()}
    >
      <div className="flex w-full max-w-md flex-col gap-4 rounded-lg border bg-card p-6 text-card-foreground shadow-lg">
        <div className="flex items-center gap-3">
          <AlertTriangle className="h-6 w-6 text-amber-500" aria-hidden />
          <h2 id="critical-update-title" className="text-lg font-semibold">{t('settings.updates.criticalTitle', 'Atualização obrigatória')}</h2>
        </div>
        <p className="font-mono text-sm">
          {'v'}
          {info.current_version}
          {' → v'}
          {info.version}
        </p>
        <p className="text-sm text-muted-foreground">{t('settings.updates.criticalBody')}</p>
        {info.notes ? (
          <div className="max-h-40 overflow-y-auto whitespace-pre-wrap rounded bg-muted p-3 text-sm">{info.notes}</div>
        ) : null}
        {!installable && <p className="rounded bg-amber-500/10 p-3 text-sm">{t('settings.updates.notInstallable')}</p>}
        {phase.kind === 'downloading' ? (
          <div className="flex flex-col gap-2">
            <span className="text-sm">
              {t('settings.updates.downloading', { version: info.version })} {downloadPercent(phase.downloaded, phase.total)}%
            </span>
            <div className="h-2 w-full overflow-hidden rounded bg-muted">
              <div
                className="h-full bg-primary"
                style={{ width: `${downloadPercent(phase.downloaded, phase.total)}%` }}
              />
            </div>
          </div>
        ) : null}
        {phase.kind === 'installing' ? (
          <div className="flex items-center gap-2 text-sm">
            <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
            {t('settings.updates.installing', 'Instalando…')}
          </div>
        ) : null}
        {phase.kind === 'error' ? (
          <FailureDetail className="text-sm text-destructive" text={t('settings.updates.installFailed')} detail={phase.text} />
        ) : null}
        <div className="flex flex-wrap justify-end gap-2">
          {phase.kind === 'error' || !installable ? (
            <button type="button" className={`${button} border border-input hover:bg-accent`} onClick={goOn}>
              {t('settings.updates.continue')}
            </button>
          ) : null}
          {phase.kind === 'error' ? (
            <button type="button" className={`${button} border border-input hover:bg-accent`} onClick={() => void quit()}>
              {t('settings.updates.quit')}
            </button>
          ) : null}
          {installable && (phase.kind === 'idle' || phase.kind === 'error') ? (
            <button type="button" className={`${button} bg-primary text-primary-foreground`} onClick={install}>
              {t('settings.updates.installAndRestart', 'Instalar e reiniciar')}
            </button>
          ) : null}
        </div>
      </div>
    </div>
  );
}

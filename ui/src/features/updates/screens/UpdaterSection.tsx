// The updater card: the running version, the channel, the check and the
// install with its progress.
import { useEffect, useRef, useState } from 'react';
import { CheckCircle2, Download, Loader2, RefreshCw, XCircle } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { downloadPercent, isCriticalUpdate } from '../../../lib/version';
import { updaterService } from '../api/updaterService';
import { miscService, ChoiceRow } from '../../settings';
import type { UpdateChannel, UpdateInfo, UpdateProgress } from '../../../bridge/commands';
import { FailureDetail } from '../../../components/shared/FailureDetail';
import { shownErrorText } from '../../../lib/coreTexts';

export type UpdaterState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'upToDate'; info: UpdateInfo }
  | { kind: 'found'; info: UpdateInfo }
  | { kind: 'downloading'; info: UpdateInfo; downloaded: number; total: number }
  | { kind: 'installing'; info: UpdateInfo }
  | { kind: 'error'; what: 'check' | 'install' | 'channel'; message: string };

type Channel = UpdateChannel;

/** The state after a progress event: only a running install moves on. */
export function applyProgress(state: UpdaterState, p: UpdateProgress): UpdaterState {
  if (state.kind !== 'downloading' && state.kind !== 'installing') return state;
  if (p.phase === 'started') return { kind: 'downloading', info: state.info, downloaded: 0, total: p.total ?? 0 };
  if (p.phase === 'downloading') return { kind: 'downloading', info: state.info, downloaded: p.downloaded ?? 0, total: p.total ?? 0 };
  return { kind: 'installing', info: state.info };
}

export function UpdaterSection() {
  const { t } = useTranslation();
  const [version, setVersion] = useState<string | null>(null);
  const [channel, setChannel] = useState<Channel>('stable');
  const [state, setState] = useState<UpdaterState>({ kind: 'idle' });
  // Unknown until the core says: neither the check nor its absence is offered before.
  const [checks, setChecks] = useState<boolean | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    miscService.getAppInfo().then((info) => alive.current && setVersion(info.version), () => undefined);
    updaterService.getChannel().then((c) => alive.current && setChannel(c), () => undefined);
    // A failed answer offers no check: nothing is to report a check that did not happen.
    updaterService.available().then((a) => alive.current && setChecks(a), () => alive.current && setChecks(false));
    const stop = updaterService.onProgress((p) => setState((s) => applyProgress(s, p)));
    return () => {
      alive.current = false;
      stop();
    };
  }, []);

  const pickChannel = (c: Channel) => {
    setChannel(c);
    updaterService.setChannel(c).catch((e: unknown) => setState({ kind: 'error', what: 'channel', message: shownErrorText(e) }));
  };

  const check = async () => {
    setState({ kind: 'checking' });
    try {
      const info = await updaterService.check();
      if (!alive.current) return;
      setVersion(info.current_version);
      setState(info.available ? { kind: 'found', info } : { kind: 'upToDate', info });
    } catch (e) {
      if (alive.current) setState({ kind: 'error', what: 'check', message: shownErrorText(e) });
    }
  };

  const install = async (info: UpdateInfo) => {
    setState({ kind: 'downloading', info, downloaded: 0, total: 0 });
    try {
      await updaterService.install();
    } catch (e) {
      if (alive.current) setState({ kind: 'error', what: 'install', message: shownErrorText(e) });
    }
  };

  const busy = state.kind === 'checking' || state.kind === 'downloading' || state.kind === 'installing';
  return (
    <div className="rounded-lg border p-4" data-updater={state.kind}>
      <div className="flex items-center justify-between gap-3">
        <div>
          <div className="text-xs text-muted-foreground">{t('settings.updates.currentVersion')}</div>
          <div className="font-mono text-sm">{version ? `v${version}` : '—'}</div>
        </div>
        {checks && (
          <button type="button" onClick={check} disabled={busy}
            className="flex items-center gap-1.5 rounded-md border border-input px-3 py-1.5 text-sm hover:bg-accent disabled:opacity-40">
            {state.kind === 'checking' ? <Loader2 className="size-3.5 animate-spin" aria-hidden /> : <RefreshCw className="size-3.5" aria-hidden />}
            {t('settings.updates.check', 'Verificar')}
          </button>
        )}
      </div>
      {checks === false && (
        <p className="mt-2 text-xs text-muted-foreground" data-updater-off>{t('settings.updates.notChecked')}</p>
      )}
      {checks && (
        <ChoiceRow<Channel> label={t('settings.updates.title')} value={channel} onChange={pickChannel}
          options={(['stable', 'beta', 'alpha', 'dev'] as const).map((c) => ({ value: c, label: t(`settings.updates.channel.${c}`) }))} />
      )}
      {state.kind === 'upToDate' && (
        <div role="status" className="mt-2 flex items-center gap-2 rounded-md bg-emerald-500/10 px-3 py-2 text-sm text-emerald-700 dark:text-emerald-400">
          <CheckCircle2 className="size-4" aria-hidden />{t('settings.updates.upToDate', 'Você está na versão mais recente.')}
        </div>
      )}
      {state.kind === 'found' && (
        <div className="mt-2 rounded-md border px-3 py-2">
          <div className="flex items-center gap-2 text-sm font-medium">
            {`v${state.info.version ?? ''} ${t('settings.updates.available', 'disponível')}`}
            {isCriticalUpdate(state.info) && (
              <span className="rounded bg-red-500/15 px-1.5 py-0.5 text-[10px] font-semibold text-red-600">{t('settings.updates.critical', 'Crítica')}</span>
            )}
          </div>
          {state.info.notes && <p className="mt-1 text-xs whitespace-pre-line text-muted-foreground">{state.info.notes}</p>}
          {state.info.installable === false ? (
            <p className="mt-2 text-xs text-muted-foreground">{t('settings.updates.notInstallable')}</p>
          ) : (
            <button type="button" onClick={() => install(state.info)}
              className="mt-2 flex items-center gap-1.5 rounded-md bg-primary px-3 py-1.5 text-sm font-medium text-primary-foreground">
              <Download className="size-3.5" aria-hidden />{t('settings.updates.installAndRestart', 'Instalar e reiniciar')}
            </button>
          )}
        </div>
      )}
      {state.kind === 'downloading' && (() => {
        const pct = downloadPercent(state.downloaded, state.total);
        return (
          <div className="mt-2">
            <div className="flex justify-between text-xs">
              <span>{t('settings.updates.downloading', { defaultValue: 'Baixando v{{version}}…', version: state.info.version ?? '' })}</span>
              <span>{pct}%</span>
            </div>
            <div className="mt-1 h-1.5 rounded bg-muted"><div className="h-full rounded bg-primary" style={{ width: `${pct}%` }} /></div>
          </div>
        );
      })()}
      {state.kind === 'installing' && (
        <div className="mt-2 flex items-center gap-2 text-sm"><Loader2 className="size-4 animate-spin" aria-hidden />{t('settings.updates.installing')}</div>
      )}
      {state.kind === 'error' && (
        <div className="mt-2 flex items-start gap-2 rounded-md bg-red-500/10 px-3 py-2 text-sm text-red-600">
          <XCircle className="mt-0.5 size-4 shrink-0" aria-hidden />
          <FailureDetail text={t(`settings.updates.${state.what}Failed`)} detail={state.message} />
        </div>
      )}
    </div>
  );
}

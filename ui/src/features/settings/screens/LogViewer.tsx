// The in-memory log, read while the viewer is open.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { filterLogs, levelColour, logsAsText, type LogLine } from '../../../lib/logLines';
import { clockTime } from '../../../lib/sipTrace';
import { toastFailure } from '../../../lib/failureToast';
import { miscService } from '../api/miscService';

const POLL_MS = 3000;

export function LogViewer() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [entries, setEntries] = useState<LogLine[]>([]);
  const [filter, setFilter] = useState('');

  const read = () => {
    miscService.getLogs().then((logs) => setEntries(logs), (e: unknown) => toastFailure('logs not read', e));
  };

  useEffect(() => {
    if (!open) return;
    read();
    const timer = setInterval(read, POLL_MS);
    return () => clearInterval(timer);
  }, [open]);

  const shown = filterLogs(entries, filter);
  const small = 'rounded-md border border-input px-2.5 py-1 text-xs hover:bg-accent';
  return (
    <div className="mt-2 rounded-lg border">
      <button type="button" onClick={() => setOpen((o) => !o)} aria-expanded={open}
        className="flex w-full items-center justify-between px-3 py-2 text-sm">
        <span className="font-medium">{t('settings.system.logsViewer', 'Visualizador de logs')}</span>
        <span className="text-xs text-muted-foreground">
          {open ? t('settings.system.logsHide', 'Ocultar') : t('settings.system.logsExpand', { defaultValue: '{{count}} linhas · expandir', count: entries.length })}
        </span>
      </button>
      {open && (
        <div className="border-t p-3">
          <div className="mb-2 flex flex-wrap gap-2">
            <input value={filter} onChange={(e) => setFilter(e.target.value)} placeholder={t('settings.system.logsFilter')}
              aria-label={t('settings.system.logsFilter')}
              className="h-8 min-w-32 flex-1 rounded-md border border-input bg-background px-2 text-xs outline-none focus:ring-2 focus:ring-ring" />
            <button type="button" className={small} onClick={read}>{t('settings.system.logsReload')}</button>
            <button type="button" className={small}
              onClick={() => navigator.clipboard.writeText(logsAsText(entries)).catch((e: unknown) => toastFailure('copy failed', e))}>
              {t('settings.system.logsCopy')}
            </button>
            <button type="button" className={small} onClick={() => {
              miscService.clearLogs().then(() => setEntries([]), (e: unknown) => toastFailure('logs not cleared', e));
            }}>{t('settings.system.logsClear')}</button>
          </div>
          <div className="max-h-64 overflow-y-auto rounded bg-muted/50 p-2 font-mono text-[11px] leading-5" data-testid="log-lines">
            {shown.length === 0 ? (
              <div className="text-muted-foreground">{t('settings.system.logsEmpty', 'Sem logs')}</div>
            ) : shown.map((e, i) => (
              <div key={i} className="whitespace-pre-wrap break-all">
                <span className="text-muted-foreground">{clockTime(e.timestampMs)}</span>{' '}
                <span className={levelColour(e.level)}>{e.level.padEnd(5, ' ')}</span>{' '}
                <span className="text-muted-foreground">{e.target}</span>{' '}
                <span>{e.message}</span>
              </div>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

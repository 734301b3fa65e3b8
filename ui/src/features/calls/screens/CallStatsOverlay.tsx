import { X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import * as sip from '../api/sipCommands';
import { cn } from '../../../lib/utils';
import { usToMs } from './presentation';
import { usePoll } from './usePoll';

export interface CallStatsOverlayProps {
  callId: string;
  mayPoll: boolean;
  open: boolean;
  onClose: () => void;
}

const thousands = (n: number) => n.toLocaleString('pt-BR');

export function CallStatsOverlay({ callId, mayPoll, open, onClose }: CallStatsOverlayProps) {
  const { t } = useTranslation();
  const stats = usePoll(open && mayPoll, 1500, () => sip.getStreamStats(callId), callId);
  if (!open) return null;
  const cells = stats
    ? [
        {
          label: t('settings.diagnostics.codec'),
          value: stats.codec ? `${stats.codec}/${stats.clockRate ?? '?'}` : '—',
        },
        {
          label: t('settings.diagnostics.rtt'),
          value: `${usToMs(stats.rttMeanUs)} ms`,
          hint: `max ${usToMs(stats.rttMaxUs)} ms`,
        },
        {
          label: t('settings.diagnostics.rxJitter'),
          value: `${usToMs(stats.rxJitterMeanUs)} ms`,
          hint: `max ${usToMs(stats.rxJitterMaxUs)} ms`,
        },
        {
          label: t('settings.diagnostics.rxLoss'),
          value: String(stats.rxLoss),
          hint: `${t('settings.diagnostics.rxDiscard')}: ${stats.rxDiscard}`,
          warn: stats.rxLoss > 0,
        },
        {
          label: t('settings.diagnostics.rxPackets'),
          value: thousands(stats.rxPackets),
          hint: `${Math.round(stats.rxBytes / 1024)} KiB`,
          id: 'rx-packets',
        },
        {
          label: t('settings.diagnostics.txPackets'),
          value: thousands(stats.txPackets),
          hint: `${Math.round(stats.txBytes / 1024)} KiB`,
          id: 'tx-packets',
        },
      ]
    : null;
  return (
    <div className="fixed inset-0 z-40 flex items-end justify-center">
      <div className="absolute inset-0 bg-black/40" data-testid="stats-backdrop" onClick={onClose} />
      <div
        role="dialog"
        aria-label={t('call.stats.title')}
        className="relative w-full max-w-lg animate-in rounded-t-2xl border bg-background p-4 elev-md slide-in-from-bottom"
      >
        <div className="mb-3 flex items-center justify-between">
          <h2 className="text-sm font-semibold">{t('call.stats.title')}</h2>
          <button type="button" aria-label={t('common.close')} onClick={onClose} className="rounded-md p-1 hover:bg-accent">
            <X className="size-4" />
          </button>
        </div>
        {cells ? (
          <div className="grid grid-cols-3 gap-2">
            {cells.map((c) => (
              <div key={c.label} className="rounded-lg bg-muted/50 p-2" data-stat={c.id}>
                <div className="text-[10px] text-muted-foreground uppercase">{c.label}</div>
                <div className={cn('font-mono text-sm tabular-nums', c.warn && 'text-amber-500')} data-value>
                  {c.value}
                </div>
                {c.hint && <div className="text-[10px] text-muted-foreground">{c.hint}</div>}
              </div>
            ))}
          </div>
        ) : (
          <p className="text-sm text-muted-foreground">{t('call.stats.waiting')}</p>
        )}
      </div>
    </div>
  );
}

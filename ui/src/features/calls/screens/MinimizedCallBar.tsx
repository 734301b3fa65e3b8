import { Maximize2, PhoneOff } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Tooltip } from '../../../components/shared/Tooltip';
import { cn } from '../../../lib/utils';
import { hangUp, minimizeCall } from '../flows/actions';
import { useCallStore } from '../store/callStore';
import { CallQualityBadge } from './CallQualityBadge';
import { callTitle } from './presentation';
import { CallStateText } from './CallClock';

export function MinimizedCallBar() {
  const { t } = useTranslation();
  const call = useCallStore((s) => s.activeCall);
  if (!call) return null;
  const restore = () => minimizeCall(false);
  const held = call.state === 'held';
  return (
    <div
      data-minimized-bar
      className={cn(
        'flex h-10 shrink-0 items-center gap-2 px-3 text-sm text-white',
        held ? 'bg-amber-500' : 'bg-emerald-600',
      )}
    >
      <CallQualityBadge callId={call.id} active={call.state === 'active' || held} compact />
      <Tooltip content={t('call.restore')}>
        <button type="button" onClick={restore} className="flex min-w-0 flex-1 items-center gap-2 text-left">
          <span className="truncate font-medium">{callTitle(call)}</span>
          <span className="font-mono text-xs tabular-nums opacity-90"><CallStateText call={call} /></span>
        </button>
      </Tooltip>
      <Tooltip content={t('call.restore')}>
        <button type="button" aria-label={t('call.restore')} onClick={restore} className="rounded p-1 hover:bg-white/20">
          <Maximize2 className="size-4" />
        </button>
      </Tooltip>
      <Tooltip content={t('call.hangupTitle')}>
        <button
          type="button"
          aria-label={t('call.hangupTitle')}
          onClick={() => void hangUp(call.id)}
          className="rounded-full bg-destructive p-1.5"
        >
          <PhoneOff className="size-4" />
        </button>
      </Tooltip>
    </div>
  );
}

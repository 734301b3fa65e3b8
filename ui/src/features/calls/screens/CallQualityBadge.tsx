import { useTranslation } from 'react-i18next';
import * as sip from '../api/sipCommands';
import { Tooltip } from '../../../components/shared/Tooltip';
import { cn } from '../../../lib/utils';
import { TIERS, qualityTier, qualityTooltip } from './presentation';
import { usePoll } from './usePoll';

export interface CallQualityBadgeProps {
  callId: string;
  active: boolean;
  compact?: boolean;
  onClick?: () => void;
}

export function CallQualityBadge({ callId, active, compact = false, onClick }: CallQualityBadgeProps) {
  const { t } = useTranslation();
  const stats = usePoll(active, 3000, () => sip.getStreamStats(callId), callId);
  const tier = qualityTier(stats);
  const look = TIERS[tier];
  const heights = compact ? [60, 100, 60] : [65, 100, 65];
  const label = `${t('call.quality.label')} ${t(`call.quality.tier.${tier}`)}`;
  const bars = (
    <span className={cn('flex items-center gap-[2px]', compact ? 'h-3' : 'h-4')} data-tier={tier}>
      {heights.map((h, i) => (
        <span
          key={i}
          className={cn('w-[3px] origin-center rounded-full', look.color)}
          style={{
            height: `${h}%`,
            // The bars swing through one period and come to rest on their low
            // scale, where the swing ends: moving for the whole call would keep
            // the window repainting.
            transform: `scaleY(${look.low})`,
            ...(look.period
              ? ({
                  '--q-low': look.low,
                  '--q-high': look.high,
                  animation: `quality-bar ${look.period}s ease-in-out ${(-i * look.period) / 3}s 1`,
                } as React.CSSProperties)
              : {}),
          }}
        />
      ))}
    </span>
  );
  const body = onClick ? (
    <button
      type="button"
      aria-label={label}
      data-quality-badge
      onClick={onClick}
      className="flex items-center rounded-md px-2 py-1 hover:bg-accent"
    >
      {bars}
    </button>
  ) : (
    <span role="img" aria-label={label} data-quality-badge className="flex items-center px-1">
      {bars}
    </span>
  );
  return <Tooltip content={qualityTooltip(t, stats).join('\n')}>{body}</Tooltip>;
}

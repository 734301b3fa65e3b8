// What the ringing call's view and the answered call's share: who is on the
// line, and the row of round buttons that answers, rejects or ends the call.
import type { ReactNode } from 'react';
import { Avatar, avatarGradient } from '../../../components/shared/Avatar';
import { Tooltip } from '../../../components/shared/Tooltip';
import { cn } from '../../../lib/utils';
import type { UiCall } from '../store/callStore';
import { CallStateText } from './CallClock';
import { callTitle } from './presentation';

export type Variant = 'compact' | 'expanded';

function Halos({ name, state, variant }: { name: string; state: UiCall['state']; variant: Variant }) {
  const count = state === 'incoming' ? 2 : state === 'calling' || state === 'ringing' ? 1 : 0;
  const second = variant === 'compact' ? '0.8s' : '0.9s';
  return (
    <>
      {Array.from({ length: count }, (_, i) => (
        <span
          key={i}
          aria-hidden
          data-halo
          className={cn(
            'absolute rounded-full bg-gradient-to-br',
            avatarGradient(name),
            i === 1 && variant === 'expanded' ? '-inset-3' : 'inset-0',
          )}
          style={{ animation: `call-halo 2.2s ease-in-out ${i === 0 ? '0s' : second} infinite` }}
        />
      ))}
    </>
  );
}

/**
 * Who is on the line and the call's state. An open panel leaves little
 * height in either layout (the expanded window is no taller than the compact
 * one): crowded, the avatar and the name shrink into one line.
 */
export function CallIdentity({ call, variant, crowded }: { call: UiCall; variant: Variant; crowded: boolean }) {
  const expanded = variant === 'expanded';
  const title = callTitle(call);
  const stateClass =
    call.state === 'active'
      ? 'bg-emerald-500/15 font-mono tabular-nums text-emerald-700 dark:text-emerald-400'
      : call.state === 'held'
        ? 'bg-amber-500/15 text-amber-700 dark:text-amber-400'
        : 'bg-muted text-muted-foreground';
  return crowded ? (
    <div className="flex w-full max-w-sm shrink-0 items-center gap-3 pr-16" data-call-identity>
      <div className="relative rounded-full">
        <Halos name={title} state={call.state} variant={variant} />
        <Avatar name={title} size="md" />
      </div>
      <div className="min-w-0 flex-1">
        <h1 className="truncate text-base font-semibold" data-remote>
          {title}
        </h1>
        {call.remoteName && <p className="truncate text-xs text-muted-foreground">{call.remoteNumber}</p>}
      </div>
      <span className={cn('shrink-0 rounded-full px-2.5 py-0.5 text-xs', stateClass)} data-state-text>
        <CallStateText call={call} />
      </span>
    </div>
  ) : (
    <div className={cn('flex shrink-0 flex-col items-center', expanded ? 'gap-5' : 'gap-3')} data-call-identity>
      <div className={cn('relative rounded-full', expanded ? 'mt-10' : 'mt-6')}>
        <Halos name={title} state={call.state} variant={variant} />
        <Avatar name={title} size={expanded ? '2xl' : 'xl'} />
      </div>
      <div className="text-center">
        <h1 className={cn('font-semibold', expanded ? 'text-2xl' : 'text-xl')} data-remote>
          {title}
        </h1>
        {call.remoteName && <p className="text-sm text-muted-foreground">{call.remoteNumber}</p>}
      </div>
      <span className={cn('rounded-full px-3 py-1 text-sm', stateClass)} data-state-text>
        <CallStateText call={call} />
      </span>
    </div>
  );
}

export function RoundButton({
  label,
  tooltip,
  className,
  onClick,
  children,
}: {
  label: string;
  tooltip?: string;
  className: string;
  onClick: () => void;
  children: ReactNode;
}) {
  const button = (
    <button
      type="button"
      aria-label={label}
      onClick={onClick}
      className={cn('flex size-16 items-center justify-center rounded-full text-white shadow-lg active:scale-95', className)}
    >
      {children}
    </button>
  );
  return tooltip ? <Tooltip content={tooltip}>{button}</Tooltip> : button;
}

export function HangUpRow({ crowded, children }: { crowded: boolean; children: ReactNode }) {
  return (
    <div className={cn('flex shrink-0 items-center justify-center gap-10', crowded ? 'pt-1 pb-3' : 'pt-2 pb-4')} data-hangup-row>
      {children}
    </div>
  );
}

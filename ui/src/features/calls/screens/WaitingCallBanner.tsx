// The call in the waiting slot: one that rings while another is on screen
// (answer or reject), or one the core holds (resume or hang up). While a
// consultation parks the transfer's first call there, its buttons wait for
// the transfer to finish or be cancelled. Calls queued behind it are listed
// under it, each with its own reject or hang-up, until the slot is theirs.
import { Phone, PhoneOff, Play } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { answerWaitingCall, endQueuedCall, rejectWaitingCall } from '../flows/actions';
import { useCallStore, type UiCall } from '../store/callStore';
import { useQueuedCallsStore } from '../store/queuedCallsStore';
import { cn } from '../../../lib/utils';
import { callTitle } from './presentation';

/** The first two letters or digits of a name or number, upper case. */
export function waitingInitials(text: string): string {
  return text.replace(/[^\p{L}\p{N}]/gu, '').slice(0, 2).toUpperCase() || '?';
}

function QueuedCallRow({ call }: { call: UiCall }) {
  const { t } = useTranslation();
  const ringing = call.state === 'incoming';
  const end = t(ringing ? 'call.reject' : 'call.endHeld');
  return (
    <li className="flex items-center gap-3 border-b px-4 py-1.5" data-queued-call={ringing ? 'ringing' : 'held'}>
      <span className={cn('text-[11px] font-medium', ringing ? 'text-amber-600 dark:text-amber-400' : 'text-sky-700 dark:text-sky-400')}>
        {t(ringing ? 'call.waiting' : 'call.heldCall')}
      </span>
      <span className="min-w-0 flex-1 truncate text-sm">{callTitle(call)}</span>
      <button
        type="button"
        title={end}
        aria-label={end}
        onClick={() => void endQueuedCall(call.id)}
        className="flex size-7 items-center justify-center rounded-full bg-destructive text-destructive-foreground"
      >
        <PhoneOff className="size-3.5" />
      </button>
    </li>
  );
}

export function WaitingCallBanner() {
  const waiting = useCallStore((s) => s.waitingCall);
  const queued = useQueuedCallsStore((s) => s.calls);
  if (!waiting) return null;
  return (
    <div className="w-full">
      <WaitingCall waiting={waiting} />
      {queued.length > 0 && (
        <ul className="w-full bg-muted/40">
          {queued.map((call) => (
            <QueuedCallRow key={call.id} call={call} />
          ))}
        </ul>
      )}
    </div>
  );
}

function WaitingCall({ waiting }: { waiting: UiCall }) {
  const { t } = useTranslation();
  const parked = useCallStore((s) => s.transferContext?.originalCallId === waiting.id);
  const title = callTitle(waiting);
  const ringing = waiting.state === 'incoming';
  const blocked = parked ? t('call.transfer.answerBlocked') : undefined;
  return (
    <div
      className={cn('flex w-full items-center gap-3 border-b px-4 py-2', ringing ? 'bg-amber-500/10' : 'bg-sky-500/10')}
      data-waiting-banner={ringing ? 'ringing' : 'held'}
    >
      <span className={cn('flex size-9 items-center justify-center rounded-full text-xs font-semibold text-white',
        ringing ? 'animate-pulse bg-amber-500' : 'bg-sky-600')}>
        {waitingInitials(title)}
      </span>
      <div className="min-w-0 flex-1">
        <div className={cn('text-[11px] font-medium', ringing ? 'text-amber-600 dark:text-amber-400' : 'text-sky-700 dark:text-sky-400')}>
          {t(ringing ? 'call.waiting' : 'call.heldCall')}
        </div>
        <div className="truncate text-sm font-medium">{title}</div>
        {blocked ? (
          <div className="truncate text-xs text-muted-foreground">{blocked}</div>
        ) : (
          waiting.remoteName && <div className="truncate text-xs text-muted-foreground">{waiting.remoteNumber}</div>
        )}
      </div>
      <button
        type="button"
        title={blocked ?? t(ringing ? 'call.reject' : 'call.endHeld')}
        aria-label={t(ringing ? 'call.reject' : 'call.endHeld')}
        disabled={parked}
        onClick={() => void rejectWaitingCall()}
        className="flex size-9 items-center justify-center rounded-full bg-destructive text-destructive-foreground disabled:opacity-40"
      >
        <PhoneOff className="size-4" />
      </button>
      <button
        type="button"
        title={blocked ?? (ringing ? t('call.holdAndAnswer') : t('dialpad.resume'))}
        disabled={parked}
        onClick={() => void answerWaitingCall()}
        className="flex h-9 items-center gap-1.5 rounded-full bg-success px-3 text-sm font-medium text-white disabled:opacity-40"
      >
        {ringing ? <Phone className="size-4" /> : <Play className="size-4" />}
        {ringing ? t('call.answer') : t('dialpad.resume')}
      </button>
    </div>
  );
}

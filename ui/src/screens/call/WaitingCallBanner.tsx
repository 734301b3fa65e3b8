import { Phone, PhoneOff } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { answerWaitingCall, rejectWaitingCall } from '../../calls/actions';
import { useCallStore } from '../../stores/callStore';
import { callTitle } from './presentation';

/** The first two letters or digits of a name or number, upper case. */
export function waitingInitials(text: string): string {
  return text.replace(/[^\p{L}\p{N}]/gu, '').slice(0, 2).toUpperCase() || '?';
}

export function WaitingCallBanner() {
  const { t } = useTranslation();
  const waiting = useCallStore((s) => s.waitingCall);
  if (!waiting) return null;
  const title = callTitle(waiting);
  return (
    <div className="flex w-full items-center gap-3 border-b bg-amber-500/10 px-4 py-2" data-waiting-banner>
      <span className="flex size-9 animate-pulse items-center justify-center rounded-full bg-amber-500 text-xs font-semibold text-white">
        {waitingInitials(title)}
      </span>
      <div className="min-w-0 flex-1">
        <div className="text-[11px] font-medium text-amber-600 dark:text-amber-400">{t('call.waiting')}</div>
        <div className="truncate text-sm font-medium">{title}</div>
        {waiting.remoteName && <div className="truncate text-xs text-muted-foreground">{waiting.remoteNumber}</div>}
      </div>
      <button
        type="button"
        title={t('call.reject')}
        aria-label={t('call.reject')}
        onClick={() => void rejectWaitingCall()}
        className="flex size-9 items-center justify-center rounded-full bg-destructive text-destructive-foreground"
      >
        <PhoneOff className="size-4" />
      </button>
      <button
        type="button"
        title={t('call.holdAndAnswer')}
        onClick={() => void answerWaitingCall()}
        className="flex h-9 items-center gap-1.5 rounded-full bg-success px-3 text-sm font-medium text-white"
      >
        <Phone className="size-4" />
        {t('call.answer')}
      </button>
    </div>
  );
}

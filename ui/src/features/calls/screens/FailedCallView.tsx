// An outgoing call that did not go through, on the call screen for a moment:
// who was called and why it failed, in the user's language.
import { X } from 'lucide-react';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { Avatar } from '../../../components/shared/Avatar';
import { callFailureText } from '../../../lib/callFailure';
import { cn } from '../../../lib/utils';
import { useCallStore } from '../store/callStore';
import { callTitle } from './presentation';

export const FAILED_CALL_SHOWN_MS = 4000;

function dismiss(callId: string): void {
  const store = useCallStore.getState();
  if (store.failedCall?.call.id === callId) store.setFailedCall(null);
}

export function FailedCallView({ variant }: { variant: 'compact' | 'expanded' }) {
  const { t } = useTranslation();
  const failed = useCallStore((s) => s.failedCall);
  const callId = failed?.call.id;
  useEffect(() => {
    if (!callId) return;
    const timer = setTimeout(() => dismiss(callId), FAILED_CALL_SHOWN_MS);
    return () => clearTimeout(timer);
  }, [callId]);
  if (!failed) return null;
  const expanded = variant === 'expanded';
  const title = callTitle(failed.call);
  return (
    <div
      className={cn('flex h-full min-h-0 flex-col items-center', expanded ? 'gap-5 p-8' : 'gap-3 p-4')}
      data-view={expanded ? 'call-panel' : 'call-screen'}
      data-call-failed={failed.statusCode}
    >
      <div className={cn('rounded-full opacity-70', expanded ? 'mt-10' : 'mt-6')}>
        <Avatar name={title} size={expanded ? '2xl' : 'xl'} />
      </div>
      <div className="text-center">
        <h1 className={cn('font-semibold', expanded ? 'text-2xl' : 'text-xl')} data-remote>
          {title}
        </h1>
        {failed.call.remoteName && <p className="text-sm text-muted-foreground">{failed.call.remoteNumber}</p>}
      </div>
      <span
        className="rounded-full bg-destructive/15 px-3 py-1 text-sm font-medium text-destructive"
        role="status"
        data-state-text
        title={failed.statusText ? `${failed.statusCode} ${failed.statusText}` : String(failed.statusCode)}
      >
        {callFailureText(t, failed.statusCode)}
      </span>
      <div className="mt-auto flex shrink-0 justify-center pt-2 pb-4">
        <button
          type="button"
          aria-label={t('common.close')}
          onClick={() => dismiss(failed.call.id)}
          className="flex size-16 items-center justify-center rounded-full bg-secondary text-secondary-foreground shadow-lg hover:bg-accent active:scale-95"
        >
          <X className="size-6" />
        </button>
      </div>
    </div>
  );
}

import { Maximize2, Mic, MicOff, PhoneOff } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { floatingSide } from '../flows/floatingWindow';
import { Avatar } from '../../../components/shared/Avatar';
import { cn } from '../../../lib/utils';
import { RunningTime } from './CallClock';
import { useNow } from './usePoll';
import { floatingElapsed, type FloatingCall } from '../../../lib/floatingWindow';

const SELF_CLOSE_MS = 200;

// The running time in a leaf of its own: the view around it stays still.
function Elapsed({ since }: { since: number }) {
  const now = useNow();
  return <RunningTime text={floatingElapsed(now - since)} align="start" />;
}

export function FloatingCallView() {
  const { t } = useTranslation();
  const [call, setCall] = useState<FloatingCall | null>(null);
  // The wait for a call starts once the request for one has left: a page
  // that is still loading can take longer than the wait to send it.
  const [asked, setAsked] = useState(false);
  // What the events said last, at once: on a busy page the timer can fire
  // after a sync arrived but before React has drawn it and cancelled the timer.
  const latest = useRef<FloatingCall | null>(null);

  useEffect(() => {
    let live = true;
    const show = (next: FloatingCall | null) => {
      latest.current = next;
      setCall(next);
    };
    const stops = [floatingSide.onCall((p) => show(p)), floatingSide.onClear(() => show(null))];
    void floatingSide.announceReady().then(() => live && setAsked(true));
    return () => {
      live = false;
      stops.forEach((s) => s());
    };
  }, []);

  useEffect(() => {
    if (call || !asked) return;
    const timer = setTimeout(() => {
      if (!latest.current) void floatingSide.closeSelf();
    }, SELF_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [call, asked]);

  if (!call) {
    return (
      <main className="flex h-screen items-center justify-center text-sm text-muted-foreground" data-floating data-view="floating">
        {t('call.floating.waiting')}
      </main>
    );
  }

  const title = call.remoteName || call.remoteNumber;
  // The main window owns the calls: it mutes and hangs up, and its next sync shows the result.
  const toggleMute = () => floatingSide.requestMute(call.id, !call.muted);
  const hangUp = () => floatingSide.requestHangup(call.id);
  const openMain = () => floatingSide.openMain();
  return (
    <main
      data-floating
      data-view="floating"
      className="flex h-screen items-center gap-3 overflow-hidden bg-background px-3 select-none"
    >
      <Avatar name={title} size="md" />
      <div className="min-w-0 flex-1">
        <h1 className="truncate text-sm font-medium" data-floating-name>
          {title}
        </h1>
        <div
          className={cn('text-xs tabular-nums', call.state === 'active' ? 'font-mono text-emerald-700 dark:text-emerald-400' : 'text-muted-foreground')}
          data-floating-time
        >
          {call.state === 'active' ? <Elapsed since={call.startedAt} /> : t('call.floating.calling')}
        </div>
      </div>
      <button
        type="button"
        title={t(call.muted ? 'call.floating.unmute' : 'call.floating.mute')}
        aria-label={t(call.muted ? 'call.floating.unmute' : 'call.floating.mute')}
        onClick={toggleMute}
        className={cn(
          'flex size-8 items-center justify-center rounded-full',
          call.muted ? 'bg-primary text-primary-foreground' : 'bg-secondary',
        )}
      >
        {call.muted ? <MicOff className="size-4" /> : <Mic className="size-4" />}
      </button>
      <button
        type="button"
        title={t('call.floating.open')}
        aria-label={t('call.floating.open')}
        onClick={() => void openMain()}
        className="flex size-8 items-center justify-center rounded-full bg-secondary"
      >
        <Maximize2 className="size-4" />
      </button>
      <button
        type="button"
        title={t('call.floating.hangup')}
        aria-label={t('call.floating.hangup')}
        onClick={hangUp}
        className="flex size-8 items-center justify-center rounded-full bg-destructive text-destructive-foreground"
      >
        <PhoneOff className="size-4" />
      </button>
    </main>
  );
}

import { Maximize2, Mic, MicOff, PhoneOff } from 'lucide-react';
import { useEffect, useState } from 'react';
import { currentWindow, emit, invoke, listenApp, windowOf, allWindows } from '../../bridge/core';
import { Avatar } from '../../components/shared/Avatar';
import { cn } from '../../lib/utils';
import { useNow } from '../call/usePoll';
import { FLOATING_EVENTS, MAIN_LABEL, floatingElapsed, type FloatingCall } from './floatingWindow';

const SELF_CLOSE_MS = 200;

export function FloatingCallView() {
  const [call, setCall] = useState<FloatingCall | null>(null);
  // The wait for a call starts once the request for one has left: a page
  // that is still loading can take longer than the wait to send it.
  const [asked, setAsked] = useState(false);
  const now = useNow();

  useEffect(() => {
    let live = true;
    const stops = [
      listenApp<FloatingCall>(FLOATING_EVENTS.sync, (p) => setCall(p)),
      listenApp(FLOATING_EVENTS.clear, () => setCall(null)),
    ];
    emit(FLOATING_EVENTS.ready)
      .catch(() => {})
      .finally(() => live && setAsked(true));
    return () => {
      live = false;
      stops.forEach((s) => s());
    };
  }, []);

  useEffect(() => {
    if (call || !asked) return;
    const timer = setTimeout(() => void currentWindow.close().catch(() => {}), SELF_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [call, asked]);

  if (!call) {
    return (
      <div className="flex h-screen items-center justify-center text-sm text-muted-foreground" data-floating data-view="floating">
        Aguardando chamada...
      </div>
    );
  }

  const title = call.remoteName || call.remoteNumber;
  const toggleMute = async () => {
    const mute = !call.muted;
    try {
      await invoke('sip_mute_call', { callId: call.id, mute });
    } catch {
      return;
    }
    setCall((c) => (c && c.id === call.id ? { ...c, muted: mute } : c));
    emit(FLOATING_EVENTS.muted, { callId: call.id, muted: mute }).catch(() => {});
  };
  const openMain = async () => {
    const labels = await allWindows().catch(() => [] as string[]);
    if (labels.includes(MAIN_LABEL)) {
      const main = windowOf(MAIN_LABEL);
      await main.show().catch(() => {});
      await main.unminimize().catch(() => {});
      await main.setFocus().catch(() => {});
    }
    await currentWindow.close().catch(() => {});
  };
  return (
    <div
      data-floating
      data-view="floating"
      className="flex h-screen items-center gap-3 overflow-hidden bg-background px-3 select-none"
    >
      <Avatar name={title} size="md" />
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium" data-floating-name>
          {title}
        </div>
        <div
          className={cn('text-xs tabular-nums', call.state === 'active' ? 'font-mono text-emerald-500' : 'text-muted-foreground')}
          data-floating-time
        >
          {call.state === 'active' ? floatingElapsed(now - call.startedAt) : 'chamando...'}
        </div>
      </div>
      <button
        type="button"
        title={call.muted ? 'Ativar' : 'Silenciar'}
        aria-label={call.muted ? 'Ativar' : 'Silenciar'}
        onClick={() => void toggleMute()}
        className={cn(
          'flex size-8 items-center justify-center rounded-full',
          call.muted ? 'bg-primary text-primary-foreground' : 'bg-secondary',
        )}
      >
        {call.muted ? <MicOff className="size-4" /> : <Mic className="size-4" />}
      </button>
      <button
        type="button"
        title="Abrir"
        aria-label="Abrir"
        onClick={() => void openMain()}
        className="flex size-8 items-center justify-center rounded-full bg-secondary"
      >
        <Maximize2 className="size-4" />
      </button>
      <button
        type="button"
        title="Desligar"
        aria-label="Desligar"
        onClick={() => void invoke('sip_hangup_call', { callId: call.id }).catch(() => {})}
        className="flex size-8 items-center justify-center rounded-full bg-destructive text-destructive-foreground"
      >
        <PhoneOff className="size-4" />
      </button>
    </div>
  );
}

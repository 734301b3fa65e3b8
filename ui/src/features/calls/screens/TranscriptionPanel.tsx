import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { FailureDetail } from '../../../components/shared/FailureDetail';
import { cn } from '../../../lib/utils';
import { transcriptionService } from '../api/transcriptionService';
import { logWarn } from '../../../lib/log';
import { shownErrorText } from '../../../lib/coreTexts';

interface Segment {
  speaker: string;
  text: string;
  final: boolean;
}

export interface TranscriptionPanelProps {
  callActive: boolean;
  callId: string;
  remoteName?: string;
  remoteNumber: string;
}

function remoteLabel(name: string | undefined, number: string): string {
  if (name && name !== number) return `${name} (${number})`;
  return number || 'Remoto';
}

export function TranscriptionPanel({ callActive, callId, remoteName, remoteNumber }: TranscriptionPanelProps) {
  const { t } = useTranslation();
  const [segments, setSegments] = useState<Segment[]>([]);
  const [error, setError] = useState<string | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const remote = remoteLabel(remoteName, remoteNumber);
  const you = t('call.transcription.you');

  useEffect(() => {
    if (!callActive) return;
    setSegments([]);
    setError(null);
    let live = true;
    const stop = transcriptionService.subscribe((e) => {
      if (e.type === 'transcript' && e.text) {
        const seg = { speaker: e.speaker || 'local', text: e.text, final: e.isFinal === true };
        setSegments((list) => [...list.filter((s) => s.final), seg]);
      } else if (e.type === 'error') {
        setError(e.message ? shownErrorText(e.message) : '');
      }
    });
    transcriptionService
      .start({ callId, localName: you, remoteName: remote })
      .catch((e: unknown) => live && setError(shownErrorText(e)));
    return () => {
      live = false;
      stop();
      // The panel is gone: a stop the core refuses is only logged.
      transcriptionService.stop().catch((e: unknown) => logWarn('transcription stop failed', e));
    };
  }, [callActive, callId, remote, you]);

  useEffect(() => {
    const el = scrollRef.current;
    if (el && typeof el.scrollTo === 'function') el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
  }, [segments, error]);

  return (
    <div className="w-full rounded-xl border bg-card p-3" data-transcription>
      <div className="mb-2 flex items-center gap-2 text-xs font-medium">
        <span className="size-2 animate-pulse rounded-full bg-red-500" />
        {t('call.transcription.live')}
      </div>
      <div ref={scrollRef} className="max-h-40 overflow-y-auto text-sm">
        {error !== null && <FailureDetail className="text-red-500" text={t('call.transcription.failed')} detail={error || undefined} />}
        {error === null && segments.length === 0 && <p className="text-muted-foreground">{t('call.transcription.listening')}</p>}
        {segments.map((s, i) => {
          const heading = s.final && (i === 0 || segments[i - 1].speaker !== s.speaker);
          return (
            <div key={i}>
              {heading && (
                <div className={cn('mt-1 text-[10px] font-semibold', s.speaker === 'local' ? 'text-primary' : 'text-emerald-500')}>
                  {s.speaker === 'local' ? you : s.speaker}
                </div>
              )}
              <p className={cn(!s.final && 'italic opacity-60')}>{s.text}</p>
            </div>
          );
        })}
      </div>
    </div>
  );
}

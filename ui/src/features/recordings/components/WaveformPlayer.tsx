import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import WaveSurfer from 'wavesurfer.js';
import { Download, Loader2, Pause, Play, X } from 'lucide-react';
import clsx from 'clsx';
import { playbackBlob } from '../../../lib/download';
import { playerClock } from '../../../lib/formats';

export interface WaveformPlayerProps {
  url: string;
  fileName?: string;
  onClose?: () => void;
  onDownload?: () => void;
  autoplay?: boolean;
}

const SPEEDS = [0.75, 1, 1.25, 1.5, 2];
type Isolation = 'L' | 'R' | null;

// A canvas cannot read CSS variables: the theme's primary colour is
// resolved when a player is built.
function primaryColour(): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue('--primary').trim();
  return value === '' ? '#3b82f6' : `hsl(${value})`;
}

const waveRow = (primary: string) => ({ waveColor: 'rgba(148, 163, 184, 0.45)', progressColor: primary, height: 64 });

// Pan of the stereo panner for the isolated channel.
export const panFor = (isolation: Isolation) => (isolation === 'L' ? -1 : isolation === 'R' ? 1 : 0);

export function WaveformPlayer({ url, fileName, onClose, onDownload, autoplay = false }: WaveformPlayerProps) {
  const { t } = useTranslation();
  const container = useRef<HTMLDivElement>(null);
  const player = useRef<WaveSurfer | null>(null);
  const panner = useRef<StereoPannerNode | null>(null);
  const [ready, setReady] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(0);
  const [channels, setChannels] = useState(1);
  const [isolation, setIsolation] = useState<Isolation>(null);
  const [speed, setSpeed] = useState(1);

  useEffect(() => {
    if (!container.current) return undefined;
    setReady(false);
    setPlaying(false);
    setPosition(0);
    const primary = primaryColour();
    const wave = waveRow(primary);
    const ws = WaveSurfer.create({
      container: container.current,
      ...wave,
      barWidth: 2,
      barGap: 2,
      barRadius: 2,
      normalize: true,
      cursorWidth: 2,
      cursorColor: primary,
    });
    player.current = ws;
    let context: AudioContext | null = null;
    let readyOnce = false;
    ws.on('ready', () => {
      if (readyOnce) return;
      readyOnce = true;
      const count = ws.getDecodedData()?.numberOfChannels ?? 1;
      setChannels(count);
      // The channel count is known only once decoded: a stereo file is
      // drawn again with one row per channel.
      if (count === 2) ws.setOptions({ splitChannels: [{ ...wave }, { ...wave }] });
      setDuration(ws.getDuration());
      try {
        context = new AudioContext();
        const source = context.createMediaElementSource(ws.getMediaElement());
        const node = new StereoPannerNode(context, { pan: 0 });
        source.connect(node).connect(context.destination);
        panner.current = node;
      } catch {
        console.warn('waveform: channel pan failed');
        panner.current = null;
      }
      setReady(true);
      // A refused autoplay leaves the player ready for its play button.
      if (autoplay) void ws.play().catch(() => undefined);
    });
    const blob = playbackBlob(url);
    void (blob ? ws.loadBlob(blob) : ws.load(url)).catch((e: unknown) => console.warn('waveform: load failed', e));
    ws.on('play', () => setPlaying(true));
    ws.on('pause', () => setPlaying(false));
    ws.on('finish', () => setPlaying(false));
    ws.on('timeupdate', (t) => setPosition(t));
    return () => {
      panner.current = null;
      ws.destroy();
      // The player is gone: a context that does not close is let go.
      void context?.close().catch(() => undefined);
      player.current = null;
    };
  }, [url, autoplay]);

  useEffect(() => {
    if (panner.current) panner.current.pan.value = panFor(isolation);
  }, [isolation, ready]);

  useEffect(() => {
    player.current?.setPlaybackRate(speed, true);
  }, [speed, ready]);

  const toggleIsolation = (side: 'L' | 'R') => setIsolation((current) => (current === side ? null : side));

  return (
    <div className="rounded-lg border border-border bg-card p-3" data-testid="waveform-player">
      {(fileName || onClose) && (
        <div className="mb-2 flex items-center gap-2">
          <span className="min-w-0 flex-1 truncate text-xs font-medium">{fileName}</span>
          {onDownload && (
            <button type="button" title={t('a11y.download')} onClick={onDownload} className="rounded p-1 hover:bg-accent">
              <Download className="size-4" />
            </button>
          )}
          {onClose && (
            <button type="button" aria-label={t('common.close')} onClick={onClose} className="rounded p-1 hover:bg-accent">
              <X className="size-4" />
            </button>
          )}
        </div>
      )}
      <div className="relative flex gap-2">
        {channels === 2 && (
          <div className="flex flex-col justify-around text-[10px] font-semibold text-muted-foreground">
            <span>L</span>
            <span>R</span>
          </div>
        )}
        <div ref={container} className="min-w-0 flex-1" data-testid="waveform" data-channels={channels} />
        {!ready && (
          <div className="absolute inset-0 flex items-center justify-center bg-card/60">
            <Loader2 className="size-5 animate-spin text-primary" />
          </div>
        )}
      </div>
      <div className="mt-2 flex items-center gap-2 text-xs">
        <button
          type="button"
          disabled={!ready}
          aria-label={playing ? t('a11y.pause') : t('a11y.play')}
          onClick={() => void player.current?.playPause()}
          className="flex size-8 items-center justify-center rounded-full bg-primary text-primary-foreground disabled:opacity-40"
        >
          {playing ? <Pause className="size-4" /> : <Play className="size-4" />}
        </button>
        <span className="font-mono tabular-nums" data-testid="waveform-clock">
          {playerClock(position)} / {playerClock(duration)}
        </span>
        <span className="flex-1" />
        {channels === 2 && (
          <>
            <button
              type="button"
              title={t('a11y.isolateLeft')}
              aria-pressed={isolation === 'L'}
              onClick={() => toggleIsolation('L')}
              className={clsx('rounded px-2 py-1 font-semibold', isolation === 'L' ? 'bg-primary text-primary-foreground' : 'bg-muted')}
            >
              L
            </button>
            <button
              type="button"
              title={t('a11y.isolateRight')}
              aria-pressed={isolation === 'R'}
              onClick={() => toggleIsolation('R')}
              className={clsx('rounded px-2 py-1 font-semibold', isolation === 'R' ? 'bg-primary text-primary-foreground' : 'bg-muted')}
            >
              R
            </button>
          </>
        )}
        <select
          aria-label={t('a11y.speed')}
          value={speed}
          onChange={(e) => setSpeed(Number(e.target.value))}
          className="h-7 rounded border border-input bg-background px-1"
        >
          {SPEEDS.map((s) => (
            <option key={s} value={s}>
              {`${s}×`}
            </option>
          ))}
        </select>
      </div>
    </div>
  );
}

import { useEffect, useRef } from 'react';
import { sipService } from '../../services/sipService';
import { cn } from '../../lib/utils';
import { LevelHistory, layoutBars, type Bar } from './levelHistory';

const OUT_RGB = '56, 189, 248';
const IN_RGB = '16, 185, 129';

function drawBars(ctx: CanvasRenderingContext2D, bars: Bar[], rgb: string): void {
  for (const b of bars) {
    ctx.fillStyle = `rgba(${rgb}, ${b.alpha})`;
    ctx.beginPath();
    if (typeof ctx.roundRect === 'function') ctx.roundRect(b.x, b.y, b.w, b.h, b.w / 2);
    else ctx.rect(b.x, b.y, b.w, b.h);
    ctx.fill();
  }
}

// The meter moves at most this often; the engine reports levels about as often.
const STEP_MS = 1000 / 30;

function drawMeter(canvas: HTMLCanvasElement | null, history: LevelHistory): void {
  const ctx = canvas?.getContext('2d');
  if (!canvas || !ctx) return;
  const r = window.devicePixelRatio || 1;
  const w = Math.round(canvas.clientWidth * r);
  const h = Math.round(canvas.clientHeight * r);
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
  ctx.clearRect(0, 0, w, h);
  drawBars(ctx, layoutBars(history.outgoing, 'out', w, h, r), OUT_RGB);
  drawBars(ctx, layoutBars(history.incoming, 'in', w, h, r), IN_RGB);
}

/**
 * Levels arrive about 30 times a second per call; they go into a buffer and
 * the canvas is drawn from there, so the call view never renders for them.
 * The canvas is drawn only when a step changes what it shows, at most 30
 * times a second: a meter that has gone still, or that is not on screen,
 * rests until the next level arrives.
 */
export function AudioLevelMeter({ callId, active, className }: { callId: string; active: boolean; className?: string }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const activeRef = useRef(active);
  activeRef.current = active;
  const wakeRef = useRef<() => void>(() => {});

  useEffect(() => {
    const history = new LevelHistory();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const rests = () => document.hidden || history.steady(activeRef.current);
    const step = () => {
      timer = undefined;
      if (rests()) return;
      history.tick(activeRef.current);
      drawMeter(canvasRef.current, history);
      timer = setTimeout(step, STEP_MS);
    };
    const wake = () => {
      if (timer === undefined) timer = setTimeout(step, STEP_MS);
    };
    wakeRef.current = wake;
    const stop = sipService.listenAudioLevel((p) => {
      if (p.callId !== callId) return;
      history.feed(p.outgoing, p.incoming);
      wake();
    });
    drawMeter(canvasRef.current, history);
    return () => {
      clearTimeout(timer);
      stop();
    };
  }, [callId]);

  // Put on hold, the meter runs down to silence even without another level.
  useEffect(() => wakeRef.current(), [active]);

  return <canvas ref={canvasRef} data-level-meter className={cn('block h-12 w-full', className)} />;
}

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

/**
 * Levels arrive about 30 times a second per call; they go into a buffer and
 * the canvas is drawn from its own animation frame, so the call view never
 * renders for them.
 */
export function AudioLevelMeter({ callId, active, className }: { callId: string; active: boolean; className?: string }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const activeRef = useRef(active);
  activeRef.current = active;

  useEffect(() => {
    const history = new LevelHistory();
    const stop = sipService.listenAudioLevel((p) => {
      if (p.callId === callId) history.feed(p.outgoing, p.incoming);
    });
    let frame = 0;
    const draw = () => {
      frame = requestAnimationFrame(draw);
      history.tick(activeRef.current);
      const canvas = canvasRef.current;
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
    };
    frame = requestAnimationFrame(draw);
    return () => {
      cancelAnimationFrame(frame);
      stop();
    };
  }, [callId]);

  return <canvas ref={canvasRef} data-level-meter className={cn('block h-12 w-full', className)} />;
}

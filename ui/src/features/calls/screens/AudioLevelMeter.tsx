import { useEffect, useRef } from 'react';
import type { AudioLevel } from '../../../bridge/commands';
import * as sip from '../api/sipCommands';
import { cn } from '../../../lib/utils';
import { LevelHistory } from './levelHistory';

// The eye follows a level meter at this rate. Each step is drawn and then
// stands: a transition between steps would be an animation that never ends
// while someone speaks, painted every frame wherever WebKit does not
// composite, and composited every frame where it does.
const STEP_MS = 1000 / 15;
// A batch the core paced at the step rate may come a little early.
const STEP_SLACK_MS = 8;

function show(bar: HTMLElement | null, level: number): void {
  if (bar) bar.style.transform = `scaleX(${level.toFixed(3)})`;
}

/**
 * Levels arrive about 30 times a second per call; they go into a buffer and
 * each side's one bar is scaled from there, so the call view never renders
 * for them. A step changes a transform and nothing else: no layout, and one
 * paint held inside the meter's own box, which contains its paint. The core
 * hands the page its levels in batches at the meter's step rate, so a step
 * is drawn in the task that brought them, once the whole batch is in, and
 * the page wakes for nothing else; a level that comes sooner than a step
 * after the last waits for the rest of it. A meter that has gone still rests
 * until the next level arrives; while no meter is mounted, or the page is
 * hidden, the page does not listen and the core sends none.
 */
export function AudioLevelMeter({ callId, active, className }: { callId: string; active: boolean; className?: string }) {
  const outRef = useRef<HTMLDivElement>(null);
  const inRef = useRef<HTMLDivElement>(null);
  const activeRef = useRef(active);
  activeRef.current = active;
  const wakeRef = useRef<() => void>(() => {});

  useEffect(() => {
    const history = new LevelHistory();
    let timer: ReturnType<typeof setTimeout> | undefined;
    let queued = false;
    let gone = false;
    let lastStep = -Infinity;
    const step = () => {
      timer = undefined;
      queued = false;
      if (gone || document.hidden || history.steady(activeRef.current)) return;
      history.tick(activeRef.current);
      show(outRef.current, history.shownOut);
      show(inRef.current, history.shownIn);
      lastStep = Date.now();
    };
    const wake = () => {
      if (timer !== undefined || queued) return;
      const early = lastStep + STEP_MS - Date.now();
      if (early > STEP_SLACK_MS) {
        timer = setTimeout(step, early);
      } else {
        // After the task's other levels: a batch makes one step.
        queued = true;
        queueMicrotask(step);
      }
    };
    wakeRef.current = wake;
    const onLevel = (p: AudioLevel) => {
      if (p.callId !== callId) return;
      history.feed(p.outgoing, p.incoming);
      wake();
    };
    // A hidden page (the window minimised or in the tray) shows no meter:
    // it stops listening, so the core sends it no levels until it shows again.
    let stop: (() => void) | null = null;
    const follow = () => {
      if (document.hidden) {
        stop?.();
        stop = null;
      } else if (!stop) {
        stop = sip.listenAudioLevel(onLevel);
      }
    };
    follow();
    document.addEventListener('visibilitychange', follow);
    return () => {
      gone = true;
      clearTimeout(timer);
      document.removeEventListener('visibilitychange', follow);
      stop?.();
    };
  }, [callId]);

  // Put on hold, the meter runs down to silence even without another level.
  useEffect(() => wakeRef.current(), [active]);

  const bar = 'h-full w-full rounded-full';
  return (
    <div data-level-meter className={cn('flex h-12 w-full items-center gap-1.5 contain-paint', className)}>
      <div className="flex h-1/2 flex-1 justify-end overflow-hidden rounded-full bg-sky-400/10">
        <div ref={outRef} data-level="outgoing" className={cn(bar, 'origin-right bg-sky-400/90')} style={{ transform: 'scaleX(0)' }} />
      </div>
      <div className="flex h-1/2 flex-1 overflow-hidden rounded-full bg-emerald-500/10">
        <div ref={inRef} data-level="incoming" className={cn(bar, 'origin-left bg-emerald-500/90')} style={{ transform: 'scaleX(0)' }} />
      </div>
    </div>
  );
}

// The level meter's numbers, kept outside React: smoothed levels fed by the
// engine's events and the two histories the canvas draws at each step.
export const HISTORY_LENGTH = 56;

export class LevelHistory {
  readonly outgoing = new Array<number>(HISTORY_LENGTH).fill(0);
  readonly incoming = new Array<number>(HISTORY_LENGTH).fill(0);
  smoothedOut = 0;
  smoothedIn = 0;

  /** One `sip:audio_level` sample, 0..255 each way. */
  feed(outgoing: number, incoming: number): void {
    this.smoothedOut = 0.55 * this.smoothedOut + 0.45 * (outgoing / 255);
    this.smoothedIn = 0.55 * this.smoothedIn + 0.45 * (incoming / 255);
  }

  /** Whether a tick would change nothing: each history holds only the value it would take in. */
  steady(active: boolean): boolean {
    const out = active ? this.smoothedOut : 0;
    const inc = active ? this.smoothedIn : 0;
    return this.outgoing.every((v) => v === out) && this.incoming.every((v) => v === inc);
  }

  /** One step of the meter: the newest value goes in front, the oldest drops. */
  tick(active: boolean): void {
    this.outgoing.pop();
    this.outgoing.unshift(active ? this.smoothedOut : 0);
    this.incoming.pop();
    this.incoming.unshift(active ? this.smoothedIn : 0);
  }
}

export interface Bar {
  x: number;
  y: number;
  w: number;
  h: number;
  alpha: number;
}

/** The bars of one side for a canvas of `width` x `height` device pixels. */
export function layoutBars(values: readonly number[], side: 'out' | 'in', width: number, height: number, r: number): Bar[] {
  const half = width / 2;
  const gap = 3 * r;
  const slot = (half - gap) / HISTORY_LENGTH;
  const w = Math.max(1, slot - 1.5 * r);
  const min = 1.5 * r;
  const full = height - 2 * r;
  return values.map((v, i) => {
    const h = Math.max(min, v * full);
    const x = side === 'out' ? half - gap - (i + 1) * slot : half + gap + i * slot;
    return { x, y: (height - h) / 2, w, h, alpha: 0.9 - (0.7 * i) / HISTORY_LENGTH };
  });
}

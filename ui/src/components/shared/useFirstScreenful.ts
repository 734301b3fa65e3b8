import { useEffect, useState } from 'react';

/** Rows that fill the tallest window; the rest are drawn a frame later. */
export const FIRST_SCREENFUL = 40;

/**
 * The rows to draw: a long list's first screenful until the frame showing it
 * has been painted, then every row. Building hundreds of rows (their icons,
 * buttons and texts) before the first frame kept the screen blank for what
 * only the rows below the window needed; they come one frame later instead,
 * long before a scroll can reach them. Once whole, the list stays whole.
 */
export function useFirstScreenful<T>(rows: readonly T[]): readonly T[] {
  const [whole, setWhole] = useState(false);
  const long = rows.length > FIRST_SCREENFUL;
  useEffect(() => {
    if (whole || !long) return undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // The callback runs before the frame is painted; the timer after it.
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setWhole(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [whole, long]);
  return whole || !long ? rows : rows.slice(0, FIRST_SCREENFUL);
}

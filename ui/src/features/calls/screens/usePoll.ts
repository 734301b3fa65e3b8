import { useEffect, useState, useSyncExternalStore } from 'react';

/**
 * Fetches at once and every `intervalMs` while `enabled`; a failure keeps the
 * last result, and the result is forgotten when polling stops. A reply that
 * arrives after the poll stopped is dropped.
 */
export function usePoll<T>(enabled: boolean, intervalMs: number, fetch: () => Promise<T>, key: unknown): T | null {
  const [result, setResult] = useState<{ key: unknown; value: T } | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const run = () =>
      fetch().then(
        (value) => live && setResult({ key, value }),
        () => {},
      );
    void run();
    const timer = setInterval(run, intervalMs);
    return () => {
      live = false;
      clearInterval(timer);
      setResult(null);
    };
    // fetch is keyed by `key`; a new closure alone must not restart the poll.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, intervalMs, key]);
  return enabled && result && result.key === key ? result.value : null;
}

// One clock for every running time on screen, so that they all change in
// the same frame: two clocks a fraction of a second apart would draw twice.
const clockListeners = new Set<() => void>();
let clockTimer: ReturnType<typeof setInterval> | undefined;
let clockNow = Date.now();

function followClock(listener: () => void): () => void {
  clockListeners.add(listener);
  if (clockTimer === undefined) {
    clockNow = Date.now();
    clockTimer = setInterval(() => {
      clockNow = Date.now();
      for (const each of clockListeners) each();
    }, 1000);
  }
  return () => {
    clockListeners.delete(listener);
    if (clockListeners.size > 0 || clockTimer === undefined) return;
    clearInterval(clockTimer);
    clockTimer = undefined;
  };
}

const stillClock = () => () => {};

// While nothing follows the clock its time is read afresh, to the second,
// so a leaf that mounts later never starts from a stale time.
const clockSnapshot = () => (clockTimer === undefined ? Math.floor(Date.now() / 1000) * 1000 : clockNow);

/** Now, refreshed once a second, with every other running clock, while `ticking`. */
export function useNow(ticking = true): number {
  return useSyncExternalStore(ticking ? followClock : stillClock, clockSnapshot);
}

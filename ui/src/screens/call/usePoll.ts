import { useEffect, useState } from 'react';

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

/** Now, refreshed once a second while mounted. */
export function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

// Collects the toasts the page shows, in order, for flow tests.
import { afterEach, beforeEach } from 'vitest';
import { connectToastHost } from '../lib/toast';

type Shown = Array<{ text: string; kind: string }>;

/**
 * Collects for each test of the calling file; answers the reader of what was
 * shown. The files of a worker share this module, so hooks run at its import
 * would serve only the first file that imports it.
 */
export function collectToasts(): () => Shown {
  let shown: Shown = [];
  let disconnect: (() => void) | null = null;
  beforeEach(() => {
    shown = [];
    disconnect = connectToastHost((item) => shown.push({ text: item.message, kind: item.type }));
  });
  afterEach(() => disconnect?.());
  return () => shown;
}

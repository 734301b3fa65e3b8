import { useEffect, useRef, useState } from 'react';
import { AlertTriangle, CheckCircle2, Info } from 'lucide-react';
import { cn } from '../lib/utils';
import { callScreenShown, useCallStore } from '../features/calls/store/callStore';
import { useLayoutStore } from '../features/settings/store/layoutStore';
import { connectToastHost, type ToastItem } from '../lib/toast';

export const TOAST_LIFETIME_MS = 3000;

const ICONS = {
  success: <CheckCircle2 className="size-4 shrink-0 text-success" aria-hidden />,
  error: <AlertTriangle className="size-4 shrink-0 text-destructive" aria-hidden />,
  info: <Info className="size-4 shrink-0 text-primary" aria-hidden />,
};

interface Shown extends ToastItem {
  key: number;
}

// A call's screen keeps its controls at the bottom: toasts go to the top
// then, under the compact header. Wherever they are, clicks go through
// them to what lies below: a toast holds nothing to click.

export function ToastHost() {
  const [items, setItems] = useState<Shown[]>([]);
  const inCall = useCallStore(callScreenShown);
  const compact = useLayoutStore((s) => s.mode === 'compact');
  // Ids come from the clock and may repeat within a millisecond; each shown
  // message still needs a key of its own.
  const nextKey = useRef(0);

  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const disconnect = connectToastHost((item) => {
      setItems((list) => [...list, { ...item, key: nextKey.current++ }]);
      const timer = setTimeout(() => {
        timers.delete(timer);
        setItems((list) => list.filter((t) => t.id !== item.id));
      }, TOAST_LIFETIME_MS);
      timers.add(timer);
    });
    return () => {
      disconnect();
      timers.forEach(clearTimeout);
    };
  }, []);

  if (items.length === 0) return null;
  return (
    <div
      className={cn(
        'pointer-events-none fixed inset-x-0 z-[60] flex flex-col items-center gap-2',
        inCall ? (compact ? 'top-14' : 'top-4') : 'bottom-16',
      )}
      data-toast-place={inCall ? 'top' : 'bottom'}
      role="status"
      aria-live="polite"
    >
      {items.map((item) => (
        <div
          key={item.key}
          data-toast={item.type}
          className="flex max-w-[90vw] items-center gap-2 rounded-lg border bg-popover px-3 py-2 text-sm text-popover-foreground elev-lg"
        >
          {ICONS[item.type]}
          <span>{item.message}</span>
        </div>
      ))}
    </div>
  );
}

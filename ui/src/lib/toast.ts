// Transient messages: `toast` shows one through the mounted ToastHost, and
// does nothing while no host is mounted.
export type ToastType = 'success' | 'error' | 'info';

export interface ToastItem {
  id: number;
  message: string;
  type: ToastType;
}

type Sink = (item: ToastItem) => void;
let sink: Sink | null = null;

export function toast(message: string, type: ToastType = 'info'): void {
  sink?.({ id: Date.now(), message, type });
}

/** Connects the host; answers the function that disconnects it. */
export function connectToastHost(next: Sink): () => void {
  sink = next;
  return () => {
    if (sink === next) sink = null;
  };
}

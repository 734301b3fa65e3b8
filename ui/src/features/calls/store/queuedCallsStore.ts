// The calls the core has beyond the two the call model shows: one that
// rings while a call is on screen and another already waits (or a
// consultation parks the transferred call there), or one pushed out of the
// waiting slot by a dial. They are listed under the waiting banner, in the
// order they came, and the first moves into the waiting slot once it is free.
import { createStore } from '../../../stores/createStore';
import type { UiCall } from './callStore';

interface QueuedCallsState {
  calls: UiCall[];
  add(call: UiCall): void;
  remove(id: string): void;
  update(partial: Partial<UiCall> & { id: string }): void;
  /** Takes the first call out of the queue. */
  next(): UiCall | undefined;
}

export const useQueuedCallsStore = createStore<QueuedCallsState>((set, get) => ({
  calls: [],
  add: (call) => set((s) => ({ calls: [...s.calls.filter((c) => c.id !== call.id), call] })),
  remove: (id) => {
    if (get().calls.some((c) => c.id === id)) set((s) => ({ calls: s.calls.filter((c) => c.id !== id) }));
  },
  update: (partial) => {
    if (get().calls.some((c) => c.id === partial.id))
      set((s) => ({ calls: s.calls.map((c) => (c.id === partial.id ? { ...c, ...partial } : c)) }));
  },
  next: () => {
    const [first, ...rest] = get().calls;
    if (first) set({ calls: rest });
    return first;
  },
}));

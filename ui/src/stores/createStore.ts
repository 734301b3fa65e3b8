// Every store of the page is made here, and each one registers its first
// state as it is made: the unit tests put all of them back after each test,
// as a new page load would, without a list that a new store could miss.
import { create, type StateCreator, type StoreApi, type UseBoundStore } from 'zustand';

const resets = new Set<() => void>();

export function createStore<T>(initializer: StateCreator<T, [], []>): UseBoundStore<StoreApi<T>> {
  const store = create<T>()(initializer);
  const initial = store.getInitialState();
  resets.add(() => store.setState(initial, true));
  return store;
}

/** Puts every store made so far back to its first state. */
export function resetAllStores(): void {
  for (const reset of resets) reset();
}

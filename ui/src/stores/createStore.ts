// Every store of the page is made here, and each one registers its first
// state as it is made: the unit tests put all of them back after each test
// (lib/pageState), as a new page load would, without a list that a new
// store could miss.
import { create, type StateCreator, type StoreApi, type UseBoundStore } from 'zustand';
import { onPageReset } from '../lib/pageState';

export function createStore<T>(initializer: StateCreator<T, [], []>): UseBoundStore<StoreApi<T>> {
  const store = create<T>()(initializer);
  const initial = store.getInitialState();
  onPageReset(() => store.setState(initial, true));
  return store;
}

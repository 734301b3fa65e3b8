import { expect, it } from 'vitest';
import { createStore } from './createStore';
import { resetPageState } from '../lib/pageState';
import { useCallStore } from '../features/calls/store/callStore';

it('puts every store made, the page\'s and a new one, back to its first state', () => {
  const useProbe = createStore<{ count: number; bump(): void }>((set) => ({ count: 0, bump: () => set((s) => ({ count: s.count + 1 })) }));
  useProbe.getState().bump();
  useCallStore.getState().setDnd(true);
  useCallStore.setState({ extra: 1 } as never);
  resetPageState();
  expect(useProbe.getState().count).toBe(0);
  expect(useCallStore.getState().dnd).toBe(false);
  expect('extra' in useCallStore.getState()).toBe(false);
});

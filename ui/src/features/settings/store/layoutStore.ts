// The window's layout mode; services/layout reads, stores and applies it.
import { createStore } from '../../../stores/createStore';

export type LayoutMode = 'expanded' | 'compact';

interface LayoutState {
  mode: LayoutMode;
  loaded: boolean;
}

export const useLayoutStore = createStore<LayoutState>(() => ({ mode: 'expanded', loaded: false }));

// The window's layout mode; services/layout reads, stores and applies it.
import { create } from 'zustand';

export type LayoutMode = 'expanded' | 'compact';

interface LayoutState {
  mode: LayoutMode;
  loaded: boolean;
}

export const useLayoutStore = create<LayoutState>()(() => ({ mode: 'expanded', loaded: false }));

import { create } from 'zustand';
import { invoke } from '../bridge/core';
import { tryParse } from '../lib/json';
import { resizeForLayout, type LayoutMode } from '../services/windowGeometry';

export type { LayoutMode };

interface LayoutState {
  mode: LayoutMode;
  loaded: boolean;
  load(): Promise<void>;
  setMode(mode: LayoutMode): Promise<void>;
}

const isMode = (v: unknown): v is LayoutMode => v === 'expanded' || v === 'compact';

export const useLayoutStore = create<LayoutState>()((set) => ({
  mode: 'expanded',
  loaded: false,
  async load() {
    let mode: LayoutMode | null = null;
    try {
      const text = await invoke('get_setting', { key: 'layout.mode' });
      const value = text === null ? 'expanded' : tryParse(text);
      if (isMode(value)) mode = value;
    } catch {
      // An unreadable setting leaves the mode as it is.
    }
    if (mode === null) {
      set({ loaded: true });
      return;
    }
    set({ mode, loaded: true });
    await resizeForLayout(mode);
  },
  async setMode(mode) {
    set({ mode });
    await invoke('set_setting', { key: 'layout.mode', value: JSON.stringify(mode) });
    await resizeForLayout(mode);
  },
}));

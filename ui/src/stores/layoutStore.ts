import { create } from 'zustand';
import { fetchSetting, writeSetting } from '../services/settings';
import { applyStartGeometry, resizeForLayout, type LayoutMode } from '../services/windowGeometry';

export type { LayoutMode };

interface LayoutState {
  mode: LayoutMode;
  loaded: boolean;
  readMode(): Promise<void>;
  load(): Promise<void>;
  setMode(mode: LayoutMode): Promise<void>;
}

const isMode = (v: unknown): v is LayoutMode => v === 'expanded' || v === 'compact';

// Null when the stored mode cannot be read or is no mode.
async function readStoredMode(): Promise<LayoutMode | null> {
  try {
    const value = await fetchSetting('layout.mode');
    return isMode(value) ? value : null;
  } catch {
    return null;
  }
}

// The read made before the first render, which the next load takes over.
let earlyRead: Promise<LayoutMode | null> | null = null;

export const useLayoutStore = create<LayoutState>()((set) => ({
  mode: 'expanded',
  loaded: false,
  async readMode() {
    earlyRead ??= readStoredMode();
    const mode = await earlyRead;
    // An unreadable setting leaves the mode as it is.
    set(mode === null ? { loaded: true } : { mode, loaded: true });
  },
  async load() {
    const read = earlyRead ?? readStoredMode();
    earlyRead = null;
    const mode = await read;
    if (mode === null) {
      set({ loaded: true });
      return;
    }
    set({ mode, loaded: true });
    await applyStartGeometry(mode);
  },
  async setMode(mode) {
    set({ mode });
    await writeSetting('layout.mode', mode);
    await resizeForLayout(mode);
  },
}));

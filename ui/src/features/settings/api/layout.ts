// The layout mode's setting: read before the first render, then the
// window sized for it; a change is stored and the window resized.
import { useLayoutStore, type LayoutMode } from '../store/layoutStore';
import { fetchSetting, writeSetting } from './settings';
import { applyStartGeometry, resizeForLayout } from './windowGeometry';
import { onPageReset } from '../../../lib/pageState';

const isMode = (v: unknown): v is LayoutMode => v === 'expanded' || v === 'compact';
const set = (state: Partial<ReturnType<typeof useLayoutStore.getState>>) => useLayoutStore.setState(state);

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

// Drops a read no load has taken over, as a new page load does.
onPageReset(() => {
  earlyRead = null;
});

export const layoutChoice = {
  async readMode(): Promise<void> {
    earlyRead ??= readStoredMode();
    const mode = await earlyRead;
    // An unreadable setting leaves the mode as it is.
    set(mode === null ? { loaded: true } : { mode, loaded: true });
  },
  async load(): Promise<void> {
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
  async setMode(mode: LayoutMode): Promise<void> {
    set({ mode });
    await writeSetting('layout.mode', mode);
    await resizeForLayout(mode);
  },
};

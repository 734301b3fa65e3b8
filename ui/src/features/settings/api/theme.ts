// The theme's setting: read before the first render, stored on every
// change, and taken once from the legacy web-storage entry of the former
// theme store.
import { brandInfo } from '../../../lib/brand';
import { tryParse } from '../../../lib/json';
import { logError } from '../../../lib/log';
import { useThemeStore, type Theme } from '../store/themeStore';
import { fetchStoredSetting, readSetting, writeSetting } from './settings';
import { onPageReset } from '../../../lib/pageState';

/** The web-storage entry of the interface's former theme store, {state: {theme}}. */
export const LEGACY_THEME_KEY = `${brandInfo.localStoragePrefix}-theme`;

const isTheme = (v: unknown): v is Theme => v === 'dark' || v === 'light';
const set = (state: Partial<ReturnType<typeof useThemeStore.getState>>) => useThemeStore.setState(state);

function takeLegacyTheme(): Theme | null {
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(LEGACY_THEME_KEY);
    if (raw !== null) localStorage.removeItem(LEGACY_THEME_KEY);
  } catch {
    return null;
  }
  const record = tryParse(raw) as { state?: { theme?: unknown } } | null | undefined;
  const theme = record && typeof record === 'object' ? record.state?.theme : undefined;
  return isTheme(theme) ? theme : null;
}

async function persist(theme: Theme): Promise<void> {
  try {
    await writeSetting('app.theme', theme);
  } catch (error) {
    logError('theme persist failed', error);
  }
}

// The read made before the first render, which the next load takes over.
let earlyRead: Promise<unknown> | null = null;

// A missing row is no theme: the legacy entry may still give one.
const readStored = () => fetchStoredSetting('app.theme');

// Drops a read no load has taken over, as a new page load does.
onPageReset(() => {
  earlyRead = null;
});

export const themeChoice = {
  async readTheme(): Promise<void> {
    earlyRead ??= readStored();
    try {
      const stored = await earlyRead;
      if (isTheme(stored)) set({ theme: stored });
    } catch {
      // The load that follows decides.
    }
  },
  async load(): Promise<void> {
    const read = earlyRead ?? readStored();
    earlyRead = null;
    try {
      const stored = await read;
      if (isTheme(stored)) {
        set({ theme: stored, loaded: true });
        return;
      }
    } catch {
      // An unreadable setting counts as none.
    }
    const legacy = takeLegacyTheme();
    if (legacy) {
      set({ theme: legacy });
      await persist(legacy);
    }
    set({ loaded: true });
  },
  /** Draws the page in the theme the settings cache holds now (after an import, say). */
  followStored(): void {
    const stored = readSetting('app.theme');
    if (isTheme(stored) && stored !== useThemeStore.getState().theme) set({ theme: stored });
  },
  async toggle(): Promise<void> {
    await themeChoice.setTheme(useThemeStore.getState().theme === 'dark' ? 'light' : 'dark');
  },
  async setTheme(theme: Theme): Promise<void> {
    set({ theme });
    await persist(theme);
  },
};

// The page-wide copy of the settings table that the settings views read
// through: filled once by one get_all_settings, updated by useSetting's
// writes only.
import { invoke } from '../bridge/core';

export const settingsCache = {
  values: new Map<string, string>(),
  loaded: false,
};

let loading: Promise<void> | null = null;

export function loadSettingsCache(): Promise<void> {
  if (settingsCache.loaded) return Promise.resolve();
  loading ??= (async () => {
    try {
      for (const [key, value] of await invoke('get_all_settings')) settingsCache.values.set(key, value);
    } catch {
      // The views show their defaults.
    }
    settingsCache.loaded = true;
    loading = null;
  })();
  return loading;
}

/** Empties the cache, as a new page load does. */
export function resetSettingsCache(): void {
  settingsCache.values.clear();
  settingsCache.loaded = false;
  loading = null;
}

import { useCallback, useState } from 'react';
import { invoke } from '../bridge/core';
import { brandInfo } from '../lib/brand';
import { parseStored } from '../lib/json';
import { logWarn } from '../lib/log';
import { SECRET_KEYS } from '../lib/settingsKeys';
import { settingsCache } from '../services/settingsCache';

export function legacyStorageKey(key: string): string {
  return `${brandInfo.localStoragePrefix}.${key}`;
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** Drops a secret's legacy web-storage entry: it is never moved into the settings. */
function forgetSecret(key: string): void {
  storage()?.removeItem(legacyStorageKey(key));
}

/** A key's legacy web-storage value moved into the settings table, or undefined. */
function migrateLegacy(key: string): { value: unknown } | undefined {
  const store = storage();
  const text = store?.getItem(legacyStorageKey(key));
  if (text === null || text === undefined) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  invoke('set_setting', { key, value: text }).catch((error) => logWarn(`legacy setting ${key} not moved`, error));
  store!.removeItem(legacyStorageKey(key));
  settingsCache.values.set(key, text);
  return { value };
}

/** The value a view shows for `key`: cached, else a legacy entry, else the default. */
export function readSetting<T>(key: string, fallback: T): T {
  if (SECRET_KEYS.has(key)) {
    forgetSecret(key);
    return fallback;
  }
  const cached = settingsCache.values.get(key);
  if (cached !== undefined) return parseStored(cached) as T;
  const legacy = migrateLegacy(key);
  return legacy ? (legacy.value as T) : fallback;
}

/** Stores a view's new value: at once in the cache, then in the core without waiting. */
export function writeSetting(key: string, value: unknown): void {
  if (SECRET_KEYS.has(key)) return;
  const text = JSON.stringify(value);
  settingsCache.values.set(key, text);
  invoke('set_setting', { key, value: text }).catch(() => {
    // A refused write (a managed key) keeps the new value until the page reloads.
  });
}

/** A view's value of one settings key, read once when it first draws, and its setter. */
export function useSetting<T>(key: string, fallback: T): [T, (value: T) => void] {
  const [value, setValue] = useState<T>(() => readSetting(key, fallback));
  const set = useCallback(
    (next: T) => {
      setValue(next);
      writeSetting(key, next);
    },
    [key],
  );
  return [value, set];
}

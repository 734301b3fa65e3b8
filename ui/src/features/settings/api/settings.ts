// The page's one way to the core's settings table: typed by the key table
// (SETTING_DEFAULTS), read through one page-wide cache, written through the
// same cache, with listeners per key. Every reader and writer of a setting
// goes through here, so that no view shows a value the core has since
// changed under it.
import { invoke } from '../../../bridge/core';
import type { CommandResult } from '../../../bridge/commands';
import { brandInfo } from '../../../lib/brand';
import { parseStored } from '../../../lib/json';
import { logWarn } from '../../../lib/log';
import { PLAIN_TEXT_KEYS, SECRET_KEYS, SETTING_DEFAULTS, type SettingKey } from '../../../lib/settingsKeys';
import { onPageReset } from '../../../lib/pageState';

type Widen<T> = T extends string ? string : T extends number ? number : T extends boolean ? boolean : T;
export type SettingValue<K extends SettingKey> = Widen<(typeof SETTING_DEFAULTS)[K]>;

const cache = new Map<string, string>();
const listeners = new Map<string, Set<() => void>>();
let loaded = false;
let loading: Promise<void> | null = null;

function notify(key: string): void {
  for (const listener of [...(listeners.get(key) ?? [])]) listener();
}

export function defaultOf<K extends SettingKey>(key: K): SettingValue<K> {
  return SETTING_DEFAULTS[key] as SettingValue<K>;
}

/** The stored text of a key as the key's writers store it (plain text or JSON). */
export function encodeSetting<K extends SettingKey>(key: K, value: SettingValue<K>): string {
  return PLAIN_TEXT_KEYS.has(key) ? String(value) : JSON.stringify(value);
}

/** A stored text as the key's value; a text that is not JSON is itself the value. */
export function decodeSetting<K extends SettingKey>(key: K, text: string): SettingValue<K> {
  if (!PLAIN_TEXT_KEYS.has(key)) return parseStored(text) as SettingValue<K>;
  const fallback = SETTING_DEFAULTS[key];
  if (typeof fallback === 'boolean') return (text === 'true') as SettingValue<K>;
  if (typeof fallback === 'number') {
    const n = parseInt(text, 10);
    return (Number.isNaN(n) ? fallback : n) as SettingValue<K>;
  }
  return text as SettingValue<K>;
}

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

/** A key's legacy web-storage text moved into the settings table, or undefined. */
function migrateLegacy(key: SettingKey): string | undefined {
  const store = storage();
  const text = store?.getItem(legacyStorageKey(key));
  if (text === null || text === undefined) return undefined;
  try {
    JSON.parse(text);
  } catch {
    return undefined;
  }
  invoke('set_setting', { key, value: text }).catch((error) => logWarn(`legacy setting ${key} not moved`, error));
  store!.removeItem(legacyStorageKey(key));
  cache.set(key, text);
  return text;
}

/** Fills the cache with one read of the whole table; once per page. */
export function loadSettings(): Promise<void> {
  if (loaded) return Promise.resolve();
  loading ??= (async () => {
    try {
      for (const [key, value] of await invoke('get_all_settings')) cache.set(key, value);
    } catch (error) {
      // The views show their defaults.
      logWarn('settings not read', error);
    }
    loaded = true;
    loading = null;
  })();
  return loading;
}

export function settingsLoaded(): boolean {
  return loaded;
}

/** The value of `key` now: cached, else a legacy entry, else the default. */
export function readSetting<K extends SettingKey>(key: K): SettingValue<K> {
  if (SECRET_KEYS.has(key)) {
    // Secrets are never kept in the table nor in web storage.
    storage()?.removeItem(legacyStorageKey(key));
    return defaultOf(key);
  }
  const text = cache.get(key) ?? migrateLegacy(key);
  return text === undefined ? defaultOf(key) : decodeSetting(key, text);
}

/** Whether the table holds a row for `key` (as far as the cache knows). */
export function hasStoredSetting(key: SettingKey): boolean {
  return cache.has(key);
}

/**
 * Reads `key` from the core itself and keeps the cache in line: the stored
 * value, or undefined when the table has no row. Rejects with the core's text.
 */
export async function fetchStoredSetting<K extends SettingKey>(key: K): Promise<SettingValue<K> | undefined> {
  const text = await invoke('get_setting', { key });
  if (text === null) {
    if (cache.delete(key)) notify(key);
    return undefined;
  }
  if (cache.get(key) !== text) {
    cache.set(key, text);
    notify(key);
  }
  return decodeSetting(key, text);
}

/** As fetchStoredSetting, with the key's default when no row is stored. */
export async function fetchSetting<K extends SettingKey>(key: K): Promise<SettingValue<K>> {
  const value = await fetchStoredSetting(key);
  return value === undefined ? readSetting(key) : value;
}

/**
 * Stores `value` under `key`: at once in the cache, then in the core. A
 * refused write puts the previous value back and rejects with the core's text.
 * Resolves with what the engine made of it (the sound devices as it opened
 * them), or null.
 */
export async function writeSetting<K extends SettingKey>(key: K, value: SettingValue<K>): Promise<CommandResult<'set_setting'>> {
  if (SECRET_KEYS.has(key)) return null;
  const text = encodeSetting(key, value);
  const previous = cache.get(key);
  cache.set(key, text);
  notify(key);
  try {
    return await invoke('set_setting', { key, value: text });
  } catch (error) {
    if (cache.get(key) === text) {
      if (previous === undefined) cache.delete(key);
      else cache.set(key, previous);
      notify(key);
    }
    throw error;
  }
}

/**
 * Reads the whole table again, as after an import wrote rows under the page:
 * every view of a key whose stored text changed shows the new value at once.
 * Answers the table's rows; rejects with the core's text and leaves the cache
 * as it was.
 */
export async function reloadSettings(): Promise<Map<string, string>> {
  const rows = new Map(await invoke('get_all_settings'));
  const changed: string[] = [];
  for (const [key, text] of rows) {
    if (cache.get(key) === text) continue;
    cache.set(key, text);
    changed.push(key);
  }
  for (const key of [...cache.keys()]) {
    if (rows.has(key)) continue;
    cache.delete(key);
    changed.push(key);
  }
  loaded = true;
  changed.forEach(notify);
  return rows;
}

/** Calls `listener` whenever the value of `key` may have changed; answers the function that stops it. */
export function subscribeSetting(key: SettingKey, listener: () => void): () => void {
  if (!listeners.has(key)) listeners.set(key, new Set());
  listeners.get(key)!.add(listener);
  return () => listeners.get(key)?.delete(listener);
}

/** Empties the cache, as a new page load does. */
export function resetSettings(): void {
  cache.clear();
  loaded = false;
  loading = null;
}
onPageReset(resetSettings);

// The page's view of the core's settings table. The keys, their types and
// defaults and who reads each one are generated from the core's table into
// bridge/commands.ts (`make describe`); nothing here lists keys by hand.
import { settingDefaults, settingRows, type SettingKey, type SettingStorage, type SettingValues } from '../bridge/commands';

export type { SettingKey };

export type CodecEntry = SettingValues['audio.codecs2'][number];
export type WindowState = NonNullable<SettingValues['window.state']>;

/** The value a view shows while a key has none stored. */
export const SETTING_DEFAULTS = settingDefaults;

const keysStoredAs = (storage: SettingStorage): ReadonlySet<string> =>
  new Set(settingRows.filter((row) => row.storage === storage).map((row) => row.key));

/** Keys whose writers store plain text rather than JSON (tel.installId is not even JSON). */
export const PLAIN_TEXT_KEYS = keysStoredAs('plain');

/** Secrets never stored in the settings table nor in web storage: they live in a view's state only. */
export const SECRET_KEYS = keysStoredAs('secret');

/** Keys the reset returns to their defaults: the page's own, each with a default it can write. */
export function resettableKeys(): SettingKey[] {
  const page = new Set(settingRows.filter((row) => row.reader !== 'core' && row.storage !== 'secret').map((row) => row.key));
  return (Object.keys(settingDefaults) as SettingKey[]).filter(
    (key) => page.has(key) && settingDefaults[key] !== undefined && settingDefaults[key] !== null,
  );
}

// The core's settings table: stored texts under dotted keys.
import { invoke } from '../bridge/core';

export const settingsService = {
  /** The stored text, or null when the key has no row. */
  get: (key: string) => invoke('get_setting', { key }),
  /** Stores `value` as it is (callers pass JSON text, or a plain text where the key is kept so). */
  set: (key: string, value: string) => invoke('set_setting', { key, value }),
  /** Stores the JSON text of `value`. */
  setJson: (key: string, value: unknown) => invoke('set_setting', { key, value: JSON.stringify(value) }),
  getAll: () => invoke('get_all_settings'),
};

import { useCallback, useEffect, useState } from 'react';
import { toastFailure } from '../components/failureToast';
import { SECRET_KEYS, type SettingKey } from '../lib/settingsKeys';
import { readSetting, subscribeSetting, writeSetting, type SettingValue } from '../services/settings';

/**
 * A view's value of one settings key and its setter. The value follows every
 * write of the key, from this view or any other; a refused write shows the
 * core's text and the stored value again.
 */
export function useSetting<K extends SettingKey>(key: K): [SettingValue<K>, (value: SettingValue<K>) => void] {
  const [value, setValue] = useState<SettingValue<K>>(() => readSetting(key));
  useEffect(() => {
    // Secrets live in the view's state only.
    if (SECRET_KEYS.has(key)) return;
    setValue(readSetting(key));
    return subscribeSetting(key, () => setValue(readSetting(key)));
  }, [key]);
  const set = useCallback(
    (next: SettingValue<K>) => {
      if (SECRET_KEYS.has(key)) {
        setValue(next);
        return;
      }
      writeSetting(key, next).catch((error: unknown) => toastFailure(`setting ${key} not saved`, error));
    },
    [key],
  );
  return [value, set];
}

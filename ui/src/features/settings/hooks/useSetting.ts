import { useCallback, useEffect, useRef, useState } from 'react';
import { toastFailure } from '../../../lib/failureToast';
import { SECRET_KEYS, type SettingKey } from '../../../lib/settingsKeys';
import { readSetting, subscribeSetting, writeSetting, type SettingValue } from '../api/settings';
import { useProvisioningStore } from '../../provisioning/store/provisioningStore';

/** Whether a provisioning document pins `key`: its control is shown locked. */
export function useSettingManaged(key: SettingKey): boolean {
  return useProvisioningStore((s) => Object.prototype.hasOwnProperty.call(s.managedSettings, key));
}

/**
 * A view's value of one settings key, its setter, and whether the key is
 * managed. The value follows every write of the key, from this view or any
 * other; a refused write shows the core's text and the stored value again;
 * a managed key is never written.
 */
export function useSetting<K extends SettingKey>(key: K): [SettingValue<K>, (value: SettingValue<K>) => void, boolean] {
  const [value, setValue] = useState<SettingValue<K>>(() => readSetting(key));
  const managed = useSettingManaged(key);
  const managedRef = useRef(managed);
  managedRef.current = managed;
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
      if (managedRef.current) return;
      writeSetting(key, next).catch((error: unknown) => toastFailure(`setting ${key} not saved`, error));
    },
    [key],
  );
  return [value, set, managed];
}

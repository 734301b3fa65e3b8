// "Reset defaults" promises that every setting is erased; the command
// surface has no erase, so each interface key is written back to its default.
import { resettableKeys, SETTING_DEFAULTS } from '../../../lib/settingsKeys';
import { writeSetting } from '../api/settings';
import { isSettingManaged } from '../../provisioning/store/provisioningStore';

// Keys whose absence means something a default cannot say (consent not yet
// asked, the installation's id, the PIN's own flag, the window's place) have
// no default in the table, and secrets are never written: neither is reset.
export async function resetSettingsToDefaults(): Promise<void> {
  const writes = resettableKeys()
    .filter((key) => !isSettingManaged(key))
    .map((key) => writeSetting(key, SETTING_DEFAULTS[key]));
  // Every key is tried; the first refusal is the one the user is shown.
  const results = await Promise.allSettled(writes);
  const refused = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
  if (refused) throw refused.reason;
}

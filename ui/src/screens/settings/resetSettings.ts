// "Reset defaults" promises that every setting is erased; the command
// surface has no erase, so each interface key is written back to its default.
import { SETTING_DEFAULTS, type SettingKey } from '../../lib/settingsKeys';
import { writeSetting, type SettingValue } from '../../services/settings';
import { isSettingManaged } from '../../stores/provisioningStore';

// Keys whose absence means something a default cannot say (consent not yet
// asked, the installation's id, the PIN's own flag) or that no view resets.
const KEPT: ReadonlySet<string> = new Set(['tel.enabled', 'tel.installId', 'security.pin_enabled', 'net.turnPass', 'window.state', 'presence.status']);

export async function resetSettingsToDefaults(): Promise<void> {
  const writes = Object.entries(SETTING_DEFAULTS)
    .filter(([key, value]) => !KEPT.has(key) && value !== undefined && value !== null && !isSettingManaged(key))
    .map(([key, value]) => writeSetting(key as SettingKey, value as SettingValue<SettingKey>));
  // Every key is tried; the first refusal is the one the user is shown.
  const results = await Promise.allSettled(writes);
  const refused = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
  if (refused) throw refused.reason;
}

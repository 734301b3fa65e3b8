// "Reset defaults" promises that every setting is erased; the command
// surface has no erase, so each interface key is written back to its default.
import { invoke } from '../../bridge/core';
import { SETTING_DEFAULTS } from '../../lib/settingsKeys';
import { isSettingManaged } from '../../stores/provisioningStore';

// Keys whose absence means something a default cannot say (consent not yet
// asked, the installation's id, the PIN's own flag) or that no view resets.
const KEPT: ReadonlySet<string> = new Set(['tel.enabled', 'tel.installId', 'security.pin_enabled', 'net.turnPass', 'window.state', 'presence.status']);

export async function resetSettingsToDefaults(): Promise<void> {
  const writes = Object.entries(SETTING_DEFAULTS)
    .filter(([key, value]) => !KEPT.has(key) && value !== undefined && value !== null && !isSettingManaged(key))
    .map(([key, value]) => invoke('set_setting', { key, value: JSON.stringify(value) }).catch((e: unknown) => {
      console.error('reset setting failed', key, e);
    }));
  await Promise.all(writes);
}

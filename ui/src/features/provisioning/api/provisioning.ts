// The provisioning document: applied from a URL or a text, synced, unlocked
// or cleared in the core, and the provisioning store read again after each.
import type { ImportResult } from '../../../bridge/commands';
import { logError } from '../../../lib/log';
import { isRecord, parseFeatures, useProvisioningStore } from '../store/provisioningStore';
import { provisioningService } from './provisioningService';
import { telemetryService } from '../../settings';

export const provisioning = {
  async load(): Promise<void> {
    try {
      const state = await provisioningService.getState();
      useProvisioningStore.setState({
        ...parseFeatures(state.features),
        hasConfig: state.hasConfig,
        managed: state.managed,
        url: state.url,
        lastSyncAt: state.lastSyncAt,
        syncIntervalMinutes: state.syncIntervalMinutes,
        config: isRecord(state.config) ? state.config : null,
        managedSettings: isRecord(state.managedSettings) ? { ...state.managedSettings } : {},
        loaded: true,
      });
    } catch (error) {
      logError('provisioning load failed', error);
      useProvisioningStore.setState({ loaded: true });
    }
  },
  async importUrl(url: string): Promise<ImportResult> {
    const result = await provisioningService.importUrl(url);
    await provisioning.load();
    return result;
  },
  async importContent(content: string): Promise<ImportResult> {
    const result = await provisioningService.importContent(content);
    await provisioning.load();
    return result;
  },
  async sync(): Promise<ImportResult> {
    try {
      const result = await provisioningService.sync();
      await provisioning.load();
      telemetryService.capture('provisioning_synced', {
        success: true,
        contacts_imported: result?.contactsImported ?? null,
      });
      return result;
    } catch (error) {
      telemetryService.capture('provisioning_synced', { success: false });
      throw error;
    }
  },
  async unlock(password: string): Promise<boolean> {
    const ok = await provisioningService.unlock(password);
    if (ok) await provisioning.load();
    return ok;
  },
  async clear(): Promise<void> {
    await provisioningService.clear();
    await provisioning.load();
  },
};

import { create } from 'zustand';
import type { ImportResult } from '../bridge/commands';
import { logError } from '../lib/log';
import { provisioningService } from '../services/provisioningService';
import { telemetryService } from '../services/telemetryService';

export const FEATURE_DEFAULTS = {
  dnd: true,
  auto_answer: true,
  recording: true,
  transfer: true,
  conference: true,
  video: true,
  blf: true,
  contacts_edit: true,
  history_clear: true,
  settings_access: true,
  dialpad_only: false,
  softkeys: true,
  transcription: false,
} as const;

export type FeatureName = keyof typeof FEATURE_DEFAULTS;
export type Features = Partial<Record<FeatureName, boolean>>;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The document's boolean feature flags and the settings tabs it allows (null: all). */
export function parseFeatures(value: unknown): { features: Features; settingsTabs: string[] | null } {
  if (!isRecord(value)) return { features: {}, settingsTabs: null };
  const features: Features = {};
  for (const name of Object.keys(FEATURE_DEFAULTS) as FeatureName[])
    if (typeof value[name] === 'boolean') features[name] = value[name] as boolean;
  const tabs = value.settings_tabs;
  const settingsTabs = Array.isArray(tabs) ? tabs.filter((t): t is string => typeof t === 'string') : null;
  return { features, settingsTabs };
}

export function featureEnabled(features: Features, name: FeatureName): boolean {
  const value = features[name];
  return typeof value === 'boolean' ? value : FEATURE_DEFAULTS[name];
}

interface ProvisioningStoreState {
  loaded: boolean;
  hasConfig: boolean;
  managed: boolean;
  url: string | null;
  lastSyncAt: string | null;
  syncIntervalMinutes: number | null;
  features: Features;
  settingsTabs: string[] | null;
  config: Record<string, unknown> | null;
  managedSettings: Record<string, unknown>;
  load(): Promise<void>;
  importUrl(url: string): Promise<ImportResult>;
  importContent(content: string): Promise<ImportResult>;
  sync(): Promise<ImportResult>;
  unlock(password: string): Promise<boolean>;
  clear(): Promise<void>;
  isFeatureEnabled(name: FeatureName): boolean;
  isTabAllowed(tab: string): boolean;
  hasAdminPassword(): boolean;
  isSettingManaged(key: string): boolean;
  managedSettingValue(key: string): unknown;
}

export const useProvisioningStore = create<ProvisioningStoreState>()((set, get) => ({
  loaded: false,
  hasConfig: false,
  managed: false,
  url: null,
  lastSyncAt: null,
  syncIntervalMinutes: null,
  features: {},
  settingsTabs: null,
  config: null,
  managedSettings: {},
  async load() {
    try {
      const state = await provisioningService.getState();
      set({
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
      set({ loaded: true });
    }
  },
  async importUrl(url) {
    const result = await provisioningService.importUrl(url);
    await get().load();
    return result;
  },
  async importContent(content) {
    const result = await provisioningService.importContent(content);
    await get().load();
    return result;
  },
  async sync() {
    try {
      const result = await provisioningService.sync();
      await get().load();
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
  async unlock(password) {
    const ok = await provisioningService.unlock(password);
    if (ok) await get().load();
    return ok;
  },
  async clear() {
    await provisioningService.clear();
    await get().load();
  },
  isFeatureEnabled: (name) => featureEnabled(get().features, name),
  isTabAllowed: (tab) => {
    const tabs = get().settingsTabs;
    return tabs === null || tabs.includes(tab);
  },
  hasAdminPassword: () => typeof get().config?.admin_password === 'string',
  isSettingManaged: (key) => Object.prototype.hasOwnProperty.call(get().managedSettings, key),
  managedSettingValue: (key) =>
    Object.prototype.hasOwnProperty.call(get().managedSettings, key) ? get().managedSettings[key] : null,
}));

/** A feature flag of the provisioning document, with its default. */
export function useFeature(name: FeatureName): boolean {
  return useProvisioningStore((s) => featureEnabled(s.features, name));
}

/** Whether the configuration is managed. */
export function useManaged(): boolean {
  return useProvisioningStore((s) => s.managed);
}

export function isSettingManaged(key: string): boolean {
  return useProvisioningStore.getState().isSettingManaged(key);
}

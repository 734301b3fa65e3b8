// The provisioning document as the core last answered it: its feature
// flags, the settings it pins, and the settings tabs it allows. Read and
// applied through services/provisioning.
import { createStore } from '../../../stores/createStore';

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

export const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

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
  isFeatureEnabled(name: FeatureName): boolean;
  isTabAllowed(tab: string): boolean;
  hasAdminPassword(): boolean;
  isSettingManaged(key: string): boolean;
  managedSettingValue(key: string): unknown;
}

export const useProvisioningStore = createStore<ProvisioningStoreState>((_set, get) => ({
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

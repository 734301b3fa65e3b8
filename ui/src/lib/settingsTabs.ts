// The settings screen's tabs, their groups and tile colours, and which of
// them a provisioning document lets the user see.

export type SettingsGroup = 'connection' | 'media' | 'app';

export type SettingsTabId =
  | 'accounts' | 'network' | 'integrations'
  | 'audio' | 'video' | 'recording'
  | 'notifications' | 'appearance' | 'softkeys' | 'diagnostics' | 'security' | 'system';

export interface SettingsTabDef {
  id: SettingsTabId;
  group: SettingsGroup;
  /** Tailwind classes of the coloured square behind the tab's icon. */
  tile: string;
}

export const SETTINGS_GROUPS: SettingsGroup[] = ['connection', 'media', 'app'];

export const SETTINGS_TABS: SettingsTabDef[] = [
  { id: 'accounts', group: 'connection', tile: 'bg-blue-500' },
  { id: 'network', group: 'connection', tile: 'bg-cyan-500' },
  { id: 'integrations', group: 'connection', tile: 'bg-indigo-500' },
  { id: 'audio', group: 'media', tile: 'bg-emerald-500' },
  { id: 'video', group: 'media', tile: 'bg-violet-500' },
  { id: 'recording', group: 'media', tile: 'bg-rose-500' },
  { id: 'notifications', group: 'app', tile: 'bg-amber-500' },
  { id: 'appearance', group: 'app', tile: 'bg-pink-500' },
  { id: 'softkeys', group: 'app', tile: 'bg-slate-500' },
  { id: 'diagnostics', group: 'app', tile: 'bg-orange-500' },
  { id: 'security', group: 'app', tile: 'bg-red-500' },
  { id: 'system', group: 'app', tile: 'bg-zinc-700' },
];

/** Tabs that a provisioning feature of the same name can hide. */
const FEATURE_GATED: ReadonlySet<string> = new Set(['recording', 'video', 'softkeys']);

/**
 * An explicit list of allowed tabs wins over the feature flags; without one,
 * only the feature-gated tabs can be hidden.
 */
export function visibleSettingsTabs(
  settingsTabs: readonly string[] | null,
  isFeatureEnabled: (name: string) => boolean,
): SettingsTabDef[] {
  if (Array.isArray(settingsTabs)) return SETTINGS_TABS.filter((tab) => settingsTabs.includes(tab.id));
  return SETTINGS_TABS.filter((tab) => !FEATURE_GATED.has(tab.id) || isFeatureEnabled(tab.id));
}

import { Clock, Headset, Mic, Settings, Users, type LucideIcon } from 'lucide-react';
import { Grid3x3 } from 'lucide-react';
import { featureEnabled, type Features } from '../../features/provisioning/store/provisioningStore';

export interface NavItem {
  path: string;
  compactLabel: string;
  expandedLabel: string;
  icon: LucideIcon;
}

export const NAV_ITEMS: readonly NavItem[] = [
  { path: '/', compactLabel: 'nav.home', expandedLabel: 'nav.dial', icon: Grid3x3 },
  { path: '/history', compactLabel: 'nav.history', expandedLabel: 'nav.recent', icon: Clock },
  { path: '/contacts', compactLabel: 'nav.contacts', expandedLabel: 'nav.contacts', icon: Users },
  { path: '/agent', compactLabel: 'nav.agent', expandedLabel: 'nav.agent', icon: Headset },
  { path: '/recordings', compactLabel: 'nav.recordings', expandedLabel: 'nav.recordings', icon: Mic },
  { path: '/settings', compactLabel: 'nav.settings', expandedLabel: 'nav.settingsFull', icon: Settings },
];

/** The entries a layout shows; a hidden entry's route stays reachable. */
export function visibleNavItems(features: Features): NavItem[] {
  if (featureEnabled(features, 'dialpad_only')) return NAV_ITEMS.filter((item) => item.path === '/');
  if (!featureEnabled(features, 'settings_access')) return NAV_ITEMS.filter((item) => item.path !== '/settings');
  return [...NAV_ITEMS];
}

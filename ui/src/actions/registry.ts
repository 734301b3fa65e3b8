// What the user can trigger from more than one place (the command palette,
// the window's shortcuts, the softkeys, the layouts' rail buttons): each
// action is written once here, with the key of its name, its shortcuts,
// how the palette shows it, when it may run and what it does, and every
// place runs it from here.
import { BellOff, Compass, Moon, type LucideIcon } from 'lucide-react';
import { hangUp, pressKey, toggleHold, toggleMute, transferBlind } from '../features/calls/flows/actions';
import { setDnd, toggleDnd } from '../features/calls/flows/dnd';
import { placeCall } from '../features/calls/flows/placeCall';
import { logError, logWarn } from '../lib/log';
import { overlayOpenAt } from '../lib/overlays';
import { miscService } from '../features/settings/api/miscService';
import { themeChoice } from '../features/settings/api/theme';
import { hasActiveCall, useCallStore } from '../features/calls/store/callStore';
import { quitProgram } from './quit';

/** What the place that triggers an action hands it. */
export interface ActionInput {
  /** The router's navigation, for the actions that change screen. */
  navigate?: (to: string) => void;
  /** The key-down that triggered it, for a shortcut. */
  event?: KeyboardEvent;
  /** A softkey's or a palette row's value: a number, digits, an address. */
  value?: string;
  /** The name that goes with the value (a contact's, a softkey's label). */
  label?: string;
}

/** How the command palette offers an action; one without it is not offered there. */
export interface PaletteShow {
  group: 'nav' | 'actions';
  icon: LucideIcon;
  /** The text the query is matched against. */
  keywords: string;
  /** The row's text, where it is not the action's name. */
  labelKey?: string;
  /** A switch's state and the row's text while it is on. */
  checked?: { get(): boolean; subscribe(listener: () => void): () => void; labelKey: string };
}

export interface UserAction {
  /** The translation key of the action's name. */
  labelKey: string;
  /** The keys that run it anywhere in the main window. */
  shortcuts?: readonly string[];
  palette?: PaletteShow;
  /** Whether it may run now; while not, its shortcuts let the key through. */
  enabled?: () => boolean;
  perform(input: ActionInput): unknown;
}

const inCall = () => hasActiveCall(useCallStore.getState());
const shownCall = () => useCallStore.getState().activeCall;
const URL_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:', 'sip:', 'sips:']);

function openUrl(value: string): Promise<unknown> | undefined {
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    logWarn('softkey url: invalid', value);
    return undefined;
  }
  if (!URL_SCHEMES.has(url.protocol)) {
    logWarn('softkey url: scheme not allowed', url.protocol);
    return undefined;
  }
  return miscService.openExternal(url.href).catch((e: unknown) => logError('softkey url failed', e));
}

const goTo = (to: string) => ({ navigate }: ActionInput) => navigate?.(to);
const place = (keywords: string): PaletteShow => ({ group: 'nav', icon: Compass, keywords });
const dndState = { get: () => useCallStore.getState().dnd, subscribe: useCallStore.subscribe, labelKey: 'dnd.paletteDisable' };

export const userActions = {
  dial: {
    labelKey: 'palette.dialNumber',
    perform: ({ value, label }) => placeCall(value ?? '', { remoteName: label }),
  },
  'dnd.toggle': {
    labelKey: 'dnd.toggle',
    shortcuts: ['mod+d'],
    palette: { group: 'actions', icon: BellOff, keywords: 'action-dnd', labelKey: 'dnd.paletteEnable', checked: dndState },
    perform: () => toggleDnd(),
  },
  // A softkey's do-not-disturb key turns it on, whatever else it holds.
  'dnd.on': { labelKey: 'dnd.enable', perform: () => setDnd(true) },
  'theme.toggle': {
    labelKey: 'theme.toggle',
    shortcuts: ['mod+shift+l'],
    palette: { group: 'actions', icon: Moon, keywords: 'action-theme', labelKey: 'palette.toggleTheme' },
    perform: () => themeChoice.toggle(),
  },
  quit: { labelKey: 'app.quit', shortcuts: ['mod+q'], perform: () => quitProgram() },
  'call.mute': {
    labelKey: 'dialpad.mute',
    shortcuts: ['mod+m'],
    enabled: inCall,
    perform: () => {
      const call = shownCall();
      return call && toggleMute(call);
    },
  },
  'call.hold': {
    labelKey: 'dialpad.hold',
    shortcuts: ['mod+h'],
    enabled: inCall,
    perform: () => {
      const call = shownCall();
      return call && toggleHold(call);
    },
  },
  'call.hangUp': {
    labelKey: 'call.hangupTitle',
    shortcuts: ['esc'],
    enabled: inCall,
    perform: ({ event }) => {
      // Escape closes the topmost overlay first; only with none open does it end the call.
      if (event && overlayOpenAt(event)) return undefined;
      const call = shownCall();
      return call && hangUp(call.id);
    },
  },
  // On a call a softkey acts as the call's own control does, and a refusal is shown the same way.
  'call.transfer': {
    labelKey: 'dialpad.transfer',
    perform: ({ value }) => {
      const call = shownCall();
      return call && transferBlind(call.id, value ?? '');
    },
  },
  'call.dtmf': {
    labelKey: 'dialpad.dtmf',
    perform: ({ value }) => {
      const call = shownCall();
      return call && pressKey(call, value ?? '');
    },
  },
  'open.url': { labelKey: 'settings.softkeys.actionUrl', perform: ({ value }) => openUrl(value ?? '') },
  'nav.dial': { labelKey: 'palette.navDial', shortcuts: ['mod+n', 'mod+1'], palette: place('nav-dial'), perform: goTo('/') },
  'nav.recent': { labelKey: 'palette.navRecent', shortcuts: ['mod+2'], palette: place('nav-recent'), perform: goTo('/history') },
  'nav.contacts': { labelKey: 'palette.navContacts', shortcuts: ['mod+3'], palette: place('nav-contacts'), perform: goTo('/contacts') },
  'nav.recordings': { labelKey: 'palette.navRecordings', shortcuts: ['mod+4'], palette: place('nav-recordings'), perform: goTo('/recordings') },
  'nav.settings': { labelKey: 'palette.navSettings', shortcuts: ['mod+,', 'mod+5'], palette: place('nav-settings'), perform: goTo('/settings') },
} satisfies Record<string, UserAction>;

export type ActionId = keyof typeof userActions;

const registry: Record<ActionId, UserAction> = userActions;

export function isActionId(id: string): id is ActionId {
  return Object.hasOwn(userActions, id);
}

/** Runs the action when it may run now; answers what it answers. */
export function performAction(id: ActionId, input: ActionInput = {}): unknown {
  const action = registry[id];
  if (action.enabled && !action.enabled()) return undefined;
  return action.perform(input);
}

/** Every shortcut of every action, in the registry's order. */
export function actionShortcuts(): Array<{ id: ActionId; shortcut: string; action: UserAction }> {
  return (Object.keys(registry) as ActionId[]).flatMap((id) =>
    (registry[id].shortcuts ?? []).map((shortcut) => ({ id, shortcut, action: registry[id] })),
  );
}

/** The actions the palette offers, in the registry's order. */
export function paletteActions(): Array<{ id: ActionId; action: UserAction; show: PaletteShow }> {
  return (Object.keys(registry) as ActionId[]).flatMap((id) => {
    const show = registry[id].palette;
    return show ? [{ id, action: registry[id], show }] : [];
  });
}

/** A shortcut as the window shows it: "mod+q" is "Ctrl+Q". */
export function shortcutLabel(shortcut: string): string {
  return shortcut
    .split('+')
    .map((part) => (part === 'mod' ? 'Ctrl' : part.length === 1 ? part.toUpperCase() : part[0].toUpperCase() + part.slice(1)))
    .join('+');
}

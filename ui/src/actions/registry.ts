// What the user can trigger from more than one place (the command palette,
// the window's shortcuts, the softkeys, the layouts' rail buttons): each
// action is written once here, with the key of its name, its shortcuts,
// when it may run and what it does, and every place runs it from here.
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

export interface UserAction {
  /** The translation key of the action's name. */
  labelKey: string;
  /** The keys that run it anywhere in the main window. */
  shortcuts?: readonly string[];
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

export const userActions = {
  dial: {
    labelKey: 'palette.dialNumber',
    perform: ({ value, label }) => placeCall(value ?? '', { remoteName: label }),
  },
  'dnd.toggle': { labelKey: 'dnd.toggle', shortcuts: ['mod+d'], perform: () => toggleDnd() },
  // A softkey's do-not-disturb key turns it on, whatever else it holds.
  'dnd.on': { labelKey: 'dnd.enable', perform: () => setDnd(true) },
  'theme.toggle': { labelKey: 'theme.toggle', shortcuts: ['mod+shift+l'], perform: () => themeChoice.toggle() },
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
  'nav.dial': { labelKey: 'palette.navDial', shortcuts: ['mod+n', 'mod+1'], perform: goTo('/') },
  'nav.recent': { labelKey: 'palette.navRecent', shortcuts: ['mod+2'], perform: goTo('/history') },
  'nav.contacts': { labelKey: 'palette.navContacts', shortcuts: ['mod+3'], perform: goTo('/contacts') },
  'nav.recordings': { labelKey: 'palette.navRecordings', shortcuts: ['mod+4'], perform: goTo('/recordings') },
  'nav.settings': { labelKey: 'palette.navSettings', shortcuts: ['mod+,', 'mod+5'], perform: goTo('/settings') },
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

/** A shortcut as the window shows it: "mod+q" is "Ctrl+Q". */
export function shortcutLabel(shortcut: string): string {
  return shortcut
    .split('+')
    .map((part) => (part === 'mod' ? 'Ctrl' : part.length === 1 ? part.toUpperCase() : part[0].toUpperCase() + part.slice(1)))
    .join('+');
}

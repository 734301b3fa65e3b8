// The floating call window: its label, its options and the events the two
// windows exchange.
import type { CallState } from '../bridge/commands';
import { brandInfo } from './brand';

export const FLOATING_LABEL = 'floating-call';
export const MAIN_LABEL = 'main';

export interface FloatingCall {
  id: string;
  remoteNumber: string;
  remoteName?: string;
  state: CallState;
  startedAt: number;
  muted: boolean;
}

export const FLOATING_EVENTS = {
  sync: 'floating:sync',
  clear: 'floating:clear',
  ready: 'floating:ready',
  // The floating window's buttons: the main window acts, through the same
  // call actions as its own buttons, and sends the new state back.
  mute: 'floating:mute',
  hangup: 'floating:hangup',
} as const;

export function floatingWindowOptions(location: { pathname: string; search: string }, availWidth: number | undefined) {
  const width = availWidth && availWidth > 0 ? availWidth : 1920;
  return {
    label: FLOATING_LABEL,
    url: `${location.pathname}${location.search}#/floating`,
    title: brandInfo.name,
    width: 320,
    height: 76,
    x: Math.max(40, width - 360),
    y: 40,
    alwaysOnTop: true,
    decorations: false,
    resizable: false,
    skipTaskbar: true,
    shadow: true,
  };
}

/** Whole minutes and seconds, both two digits; minutes run past 59. */
export function floatingElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(total / 60))}:${two(total % 60)}`;
}

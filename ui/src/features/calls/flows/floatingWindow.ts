// The two windows' sides of the floating call window: the main window
// opens, feeds and closes it while it is away and runs its buttons through
// the same call actions as its own; the floating window shows what it is
// sent and asks the main window to act.
import { allWindows, createWindow, currentWindow, emit, invoke, listen, listenApp, windowOf } from '../../../bridge/core';
import { FLOATING_EVENTS, FLOATING_LABEL, MAIN_LABEL, floatingWindowOptions, type FloatingCall } from '../../../lib/floatingWindow';
import { useCallStore, type UiCall } from '../store/callStore';
import { hangUp, setMute } from './actions';

// The floating window has no toast host, and the main window's feed runs by
// itself, not at a user's request: what fails between the two windows is logged.
const logBridgeFailure = (error: unknown) => console.warn('floating window request failed', error);

function payloadOf(call: UiCall): FloatingCall {
  return {
    id: call.id,
    remoteNumber: call.remoteNumber,
    remoteName: call.remoteName,
    state: call.state,
    startedAt: call.startedAt,
    muted: call.muted,
  };
}

function sync(): void {
  const call = useCallStore.getState().activeCall;
  if (call) emit(FLOATING_EVENTS.sync, payloadOf(call)).catch(logBridgeFailure);
}

async function mainWindowAway(): Promise<boolean> {
  const [visible, focused] = await Promise.all([
    currentWindow.isVisible().catch(() => true),
    currentWindow.isFocused().catch(() => document.hasFocus()),
  ]);
  return !visible || !focused;
}

async function check(): Promise<void> {
  const wanted = useCallStore.getState().activeCall !== null && (await mainWindowAway());
  const exists = (await allWindows().catch(() => [] as string[])).includes(FLOATING_LABEL);
  if (wanted && !exists) {
    // The shell loads the floating page itself; the address and the shadow are its own.
    const { url: _url, shadow: _shadow, ...o } = floatingWindowOptions(window.location, window.screen?.availWidth);
    // A second creation while the first is still coming up fails; the next check tries again.
    await createWindow(o).catch(logBridgeFailure);
  } else if (!wanted && exists) {
    await emit(FLOATING_EVENTS.clear).catch(logBridgeFailure);
    await invoke('plugin:window|close', { label: FLOATING_LABEL }).catch(logBridgeFailure);
  } else if (wanted && exists) {
    sync();
  }
}

/** The main window's side; answers the function that stops it. */
export function startFloatingWindowFeed(): () => void {
  let live = true;
  const run = () => {
    if (live) void check();
  };
  const stops = [
    listenApp(FLOATING_EVENTS.ready, () => sync()),
    listenApp<{ callId: string; mute: boolean }>(FLOATING_EVENTS.mute, (p) => void setMute(p.callId, p.mute)),
    listenApp<{ callId: string }>(FLOATING_EVENTS.hangup, (p) => void hangUp(p.callId)),
    // The host tells of the window's focus; the document's own events may lag it or never come.
    listen('window:focus', run),
    useCallStore.subscribe((state, previous) => {
      run();
      const a = state.activeCall;
      const b = previous.activeCall;
      if (a && (a.id !== b?.id || a.state !== b?.state || a.muted !== b?.muted)) sync();
    }),
  ];
  window.addEventListener('focus', run);
  window.addEventListener('blur', run);
  document.addEventListener('visibilitychange', run);
  run();
  return () => {
    live = false;
    for (const stop of stops) stop();
    window.removeEventListener('focus', run);
    window.removeEventListener('blur', run);
    document.removeEventListener('visibilitychange', run);
  };
}


/** The floating window's side. */
export const floatingSide = {
  onCall: (callback: (call: FloatingCall) => void) => listenApp<FloatingCall>(FLOATING_EVENTS.sync, callback),
  onClear: (callback: () => void) => listenApp(FLOATING_EVENTS.clear, callback),
  /** Asks the main window for its call; resolves once the request has left, failed or not. */
  announceReady: () => emit(FLOATING_EVENTS.ready).catch(logBridgeFailure),
  closeSelf: () => currentWindow.close().catch(logBridgeFailure),
  requestMute: (callId: string, mute: boolean) => void emit(FLOATING_EVENTS.mute, { callId, mute }).catch(logBridgeFailure),
  requestHangup: (callId: string) => void emit(FLOATING_EVENTS.hangup, { callId }).catch(logBridgeFailure),
  async openMain(): Promise<void> {
    const labels = await allWindows().catch(() => [] as string[]);
    if (labels.includes(MAIN_LABEL)) {
      const main = windowOf(MAIN_LABEL);
      await main.show().catch(logBridgeFailure);
      await main.unminimize().catch(logBridgeFailure);
      await main.setFocus().catch(logBridgeFailure);
    }
    await currentWindow.close().catch(logBridgeFailure);
  },
};

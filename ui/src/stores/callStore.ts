// The interface's model of calls and registrations: at most an active and
// one waiting call. The waiting slot holds a call that rings while another
// is on screen, or one the core holds while another is on screen: a call the
// core still has is never dropped from the model while it lasts.
import { create } from 'zustand';
import type { CallState, RegistrationStatus } from '../bridge/commands';

export type { CallState };

export interface UiCall {
  id: string;
  remoteNumber: string;
  remoteName?: string;
  state: CallState;
  startedAt: number;
  muted: boolean;
  recording?: boolean;
}

export interface TransferContext {
  originalCallId: string;
  consultationCallId: string;
}

interface CallStoreState {
  registrations: Record<string, RegistrationStatus>;
  activeCall: UiCall | null;
  waitingCall: UiCall | null;
  transferContext: TransferContext | null;
  dnd: boolean;
  callMinimized: boolean;
  setAccountRegistration(accountId: string, state: RegistrationStatus): void;
  clearAccountRegistration(accountId: string): void;
  setActiveCall(call: UiCall | null): void;
  updateCall(partial: Partial<UiCall>): void;
  setWaitingCall(call: UiCall | null): void;
  setTransferContext(context: TransferContext | null): void;
  promoteWaitingCall(): void;
  swapCalls(): void;
  setDnd(dnd: boolean): void;
  setCallMinimized(minimized: boolean): void;
}

// A call's state can reach the page before the answer that names a call it
// placed (the core's events and its answers travel apart); the latest such
// state waits here for the call, for the last few calls only.
const earlyStates = new Map<string, CallState>();
const EARLY_STATES_KEPT = 8;

/** Keeps the state of a call not on screen yet, for when the call is set. */
export function noteEarlyCallState(id: string, state: CallState): void {
  earlyStates.delete(id);
  earlyStates.set(id, state);
  if (earlyStates.size > EARLY_STATES_KEPT) earlyStates.delete(earlyStates.keys().next().value as string);
}

/** Forgets every waiting state, as a new page load does. */
export function resetEarlyCallStates(): void {
  earlyStates.clear();
}

function withEarlyState(call: UiCall | null): UiCall | null {
  if (!call) return call;
  const early = earlyStates.get(call.id);
  earlyStates.delete(call.id);
  return early && early !== 'ended' ? { ...call, state: early } : call;
}

export const useCallStore = create<CallStoreState>()((set, get) => ({
  registrations: {},
  activeCall: null,
  waitingCall: null,
  transferContext: null,
  dnd: false,
  callMinimized: false,
  setAccountRegistration: (accountId, state) =>
    set((s) => ({ registrations: { ...s.registrations, [accountId]: state } })),
  clearAccountRegistration: (accountId) => {
    if (!(accountId in get().registrations)) return;
    set((s) => {
      const next = { ...s.registrations };
      delete next[accountId];
      return { registrations: next };
    });
  },
  setActiveCall: (placed) => {
    const call = withEarlyState(placed);
    set((s) => ({
      activeCall: call,
      callMinimized: call !== null && s.activeCall?.id === call.id ? s.callMinimized : false,
    }));
  },
  updateCall: (partial) => {
    const { activeCall, waitingCall } = get();
    if (activeCall && (partial.id === undefined || partial.id === activeCall.id))
      set({ activeCall: { ...activeCall, ...partial } });
    else if (waitingCall && partial.id === waitingCall.id) set({ waitingCall: { ...waitingCall, ...partial } });
  },
  setWaitingCall: (call) => set({ waitingCall: call }),
  setTransferContext: (context) => set({ transferContext: context }),
  // The answered waiting call goes on screen; the one it replaces stays, held, in the waiting slot.
  promoteWaitingCall: () => {
    const { activeCall, waitingCall } = get();
    if (!activeCall || !waitingCall) return;
    set({
      activeCall: { ...waitingCall, state: 'active', startedAt: Date.now() },
      waitingCall: { ...activeCall, state: 'held' },
    });
  },
  swapCalls: () => {
    const { activeCall, waitingCall } = get();
    if (!activeCall || !waitingCall) return;
    set({ activeCall: waitingCall, waitingCall: activeCall });
  },
  setDnd: (dnd) => set({ dnd }),
  setCallMinimized: (callMinimized) => set({ callMinimized }),
}));

/** A call is on the call screen. */
export function hasActiveCall(s: { activeCall: UiCall | null }): boolean {
  return s.activeCall !== null;
}

// The interface's model of calls and registrations: at most an active and
// one waiting call. The waiting slot holds a call that rings while another
// is on screen, or one the core holds while another is on screen: a call the
// core still has is never dropped from the model while it lasts.
import { createStore } from '../../../stores/createStore';
import type { CallState, RegistrationFailure, RegistrationStatus } from '../../../bridge/commands';
import { onPageReset } from '../../../lib/pageState';

export type { CallState };

/** A further party of a conference the call on screen holds: a call of its own in the core. */
export interface ConferenceParty {
  id: string;
  remoteNumber: string;
  remoteName?: string;
  state: CallState;
  /** When it first answered: its time on the line counts from then. */
  answeredAt?: number;
}

export interface UiCall {
  id: string;
  remoteNumber: string;
  remoteName?: string;
  state: CallState;
  startedAt: number;
  muted: boolean;
  recording?: boolean;
  /** The other legs of a conference this call leads, in the order they were added. */
  parties?: ConferenceParty[];
  /** An incoming call the core answers by itself, as its PBX asked: the seconds it waits. */
  answerAfterSeconds?: number;
}

/** An outgoing call that failed, shown for a moment with the final status it got. */
export interface FailedCall {
  call: UiCall;
  statusCode: number;
  statusText: string;
}

/** Why an account's registration failed, as the core said. */
export interface RegistrationProblem {
  cause?: RegistrationFailure;
  statusCode?: number;
}

export interface TransferContext {
  originalCallId: string;
  consultationCallId: string;
}

interface CallStoreState {
  registrations: Record<string, RegistrationStatus>;
  /** Of the accounts whose registration failed, why, when the core said. */
  registrationProblems: Record<string, RegistrationProblem>;
  activeCall: UiCall | null;
  failedCall: FailedCall | null;
  waitingCall: UiCall | null;
  transferContext: TransferContext | null;
  dnd: boolean;
  callMinimized: boolean;
  setAccountRegistration(accountId: string, state: RegistrationStatus, problem?: RegistrationProblem): void;
  clearAccountRegistration(accountId: string): void;
  setActiveCall(call: UiCall | null): void;
  updateCall(partial: Partial<UiCall>): void;
  setWaitingCall(call: UiCall | null): void;
  setFailedCall(failed: FailedCall | null): void;
  addParty(hostId: string, party: ConferenceParty): void;
  updateParty(partial: Pick<ConferenceParty, 'id'> & Partial<ConferenceParty>): void;
  removeParty(id: string): void;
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

// Forgets every waiting state, as a new page load does.
onPageReset(() => {
  earlyStates.clear();
  earlyEnds.clear();
});

/** The state noted for a call not known yet, taken: the call now shows it itself. */
export function takeEarlyCallState(id: string): CallState | undefined {
  const early = earlyStates.get(id);
  earlyStates.delete(id);
  return early;
}

/** The call (on screen or waiting) whose conference holds the party, and the party. */
export function findParty(
  s: { activeCall: UiCall | null; waitingCall: UiCall | null },
  id: string,
): { host: UiCall; party: ConferenceParty } | null {
  for (const host of [s.activeCall, s.waitingCall]) {
    const party = host?.parties?.find((p) => p.id === id);
    if (host && party) return { host, party };
  }
  return null;
}

function mapParties(call: UiCall | null, change: (parties: ConferenceParty[]) => ConferenceParty[]): UiCall | null {
  if (!call?.parties) return call;
  const parties = change(call.parties);
  return parties === call.parties ? call : { ...call, parties };
}

// The end of a call not on screen yet, with the status an outgoing call failed with.
const earlyEnds = new Map<string, { statusCode?: number; statusText?: string }>();

/** Keeps the end of a call not known yet, for when the call is set. */
export function noteEarlyCallEnd(id: string, status: { statusCode?: number; statusText?: string }): void {
  earlyEnds.delete(id);
  earlyEnds.set(id, status);
  if (earlyEnds.size > EARLY_STATES_KEPT) earlyEnds.delete(earlyEnds.keys().next().value as string);
}

/** Whether the call ended before it was known; taken once. */
export function takeEarlyCallEnd(id: string): { statusCode?: number; statusText?: string } | undefined {
  const ended = earlyEnds.get(id);
  earlyEnds.delete(id);
  return ended;
}

function withEarlyState(call: UiCall | null): UiCall | null {
  if (!call) return call;
  const early = earlyStates.get(call.id);
  earlyStates.delete(call.id);
  return early && early !== 'ended' ? { ...call, state: early } : call;
}

export const useCallStore = createStore<CallStoreState>((set, get) => ({
  registrations: {},
  registrationProblems: {},
  activeCall: null,
  failedCall: null,
  waitingCall: null,
  transferContext: null,
  dnd: false,
  callMinimized: false,
  setAccountRegistration: (accountId, state, problem) =>
    set((s) => {
      const problems = { ...s.registrationProblems };
      if (state === 'failed' && problem) problems[accountId] = problem;
      else delete problems[accountId];
      return { registrations: { ...s.registrations, [accountId]: state }, registrationProblems: problems };
    }),
  clearAccountRegistration: (accountId) => {
    if (!(accountId in get().registrations)) return;
    set((s) => {
      const next = { ...s.registrations };
      delete next[accountId];
      const problems = { ...s.registrationProblems };
      delete problems[accountId];
      return { registrations: next, registrationProblems: problems };
    });
  },
  setActiveCall: (placed) => {
    const ended = placed ? takeEarlyCallEnd(placed.id) : undefined;
    if (placed && ended) {
      // A call that ended before it could be shown never takes the screen;
      // a call it had moved aside comes back, as at the end of a shown call.
      earlyStates.delete(placed.id);
      set((s) => ({
        activeCall: s.waitingCall ? { ...s.waitingCall, startedAt: Date.now() } : null,
        waitingCall: null,
        callMinimized: false,
        failedCall:
          ended.statusCode !== undefined
            ? { call: placed, statusCode: ended.statusCode, statusText: ended.statusText ?? '' }
            : s.failedCall,
      }));
      return;
    }
    const call = withEarlyState(placed);
    set((s) => ({
      activeCall: call,
      callMinimized: call !== null && s.activeCall?.id === call.id ? s.callMinimized : false,
      // A new call on screen replaces the notice of one that failed.
      failedCall: call ? null : s.failedCall,
    }));
  },
  updateCall: (partial) => {
    const { activeCall, waitingCall } = get();
    if (activeCall && (partial.id === undefined || partial.id === activeCall.id))
      set({ activeCall: { ...activeCall, ...partial } });
    else if (waitingCall && partial.id === waitingCall.id) set({ waitingCall: { ...waitingCall, ...partial } });
  },
  setWaitingCall: (call) => set({ waitingCall: call }),
  setFailedCall: (failedCall) => set({ failedCall }),
  addParty: (hostId, party) => {
    const add = (call: UiCall | null) =>
      call?.id === hostId ? { ...call, parties: [...(call.parties ?? []).filter((p) => p.id !== party.id), party] } : call;
    set((s) => ({ activeCall: add(s.activeCall), waitingCall: add(s.waitingCall) }));
  },
  updateParty: (partial) => {
    const change = (parties: ConferenceParty[]) =>
      parties.some((p) => p.id === partial.id) ? parties.map((p) => (p.id === partial.id ? { ...p, ...partial } : p)) : parties;
    set((s) => ({ activeCall: mapParties(s.activeCall, change), waitingCall: mapParties(s.waitingCall, change) }));
  },
  removeParty: (id) => {
    const change = (parties: ConferenceParty[]) =>
      parties.some((p) => p.id === id) ? parties.filter((p) => p.id !== id) : parties;
    set((s) => ({ activeCall: mapParties(s.activeCall, change), waitingCall: mapParties(s.waitingCall, change) }));
  },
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

/** The call screen is up: a call unfolded, or the notice of one that failed. */
export function callScreenShown(s: { activeCall: UiCall | null; callMinimized: boolean; failedCall: FailedCall | null }): boolean {
  return s.activeCall !== null ? !s.callMinimized : s.failedCall !== null;
}

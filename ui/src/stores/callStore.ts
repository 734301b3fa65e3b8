// The interface's model of calls and registrations: at most an active and
// one waiting call.
import { create } from 'zustand';

export type CallState = 'calling' | 'ringing' | 'incoming' | 'active' | 'held' | 'idle' | 'ended';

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

export type RegistrationText = 'registered' | 'registering' | 'failed' | 'unregistered' | string;

interface CallStoreState {
  registrations: Record<string, RegistrationText>;
  activeCall: UiCall | null;
  waitingCall: UiCall | null;
  transferContext: TransferContext | null;
  dnd: boolean;
  callMinimized: boolean;
  setAccountRegistration(accountId: string, state: RegistrationText): void;
  clearAccountRegistration(accountId: string): void;
  setActiveCall(call: UiCall | null): void;
  updateCall(partial: Partial<UiCall>): void;
  setWaitingCall(call: UiCall | null): void;
  setTransferContext(context: TransferContext | null): void;
  promoteWaitingCall(): void;
  setDnd(dnd: boolean): void;
  setCallMinimized(minimized: boolean): void;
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
  setActiveCall: (call) =>
    set((s) => ({
      activeCall: call,
      callMinimized: call !== null && s.activeCall?.id === call.id ? s.callMinimized : false,
    })),
  updateCall: (partial) => {
    const { activeCall, waitingCall } = get();
    if (activeCall && (partial.id === undefined || partial.id === activeCall.id))
      set({ activeCall: { ...activeCall, ...partial } });
    else if (waitingCall && partial.id === waitingCall.id) set({ waitingCall: { ...waitingCall, ...partial } });
  },
  setWaitingCall: (call) => set({ waitingCall: call }),
  setTransferContext: (context) => set({ transferContext: context }),
  promoteWaitingCall: () => {
    const { activeCall, waitingCall } = get();
    if (!activeCall || !waitingCall) return;
    set({ activeCall: { ...waitingCall, state: 'active', startedAt: Date.now() }, waitingCall: null });
  },
  setDnd: (dnd) => set({ dnd }),
  setCallMinimized: (callMinimized) => set({ callMinimized }),
}));

/** A call is on the call screen. */
export function hasActiveCall(s: { activeCall: UiCall | null }): boolean {
  return s.activeCall !== null;
}

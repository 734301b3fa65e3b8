// Each account's voicemail as its PBX last reported it.
import type { MessageWaiting } from '../../../bridge/commands';
import { createStore } from '../../../stores/createStore';

interface VoicemailState {
  byAccount: Record<string, MessageWaiting>;
  report(summary: MessageWaiting): void;
}

export const useVoicemailStore = createStore<VoicemailState>((set) => ({
  byAccount: {},
  report: (summary) => set((s) => ({ byAccount: { ...s.byAccount, [summary.accountId]: summary } })),
}));

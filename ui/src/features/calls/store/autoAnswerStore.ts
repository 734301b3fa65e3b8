// Auto-answer as the user or the provisioning document sets it, and whether
// the document pins either setting; services/autoAnswer keeps it.
import { createStore } from '../../../stores/createStore';

export const DEFAULT_AUTO_ANSWER_DELAY = 3;

interface AutoAnswerState {
  enabled: boolean;
  delaySeconds: number;
  loaded: boolean;
  lockedEnabled: boolean;
  lockedDelay: boolean;
}

export const useAutoAnswerStore = createStore<AutoAnswerState>(() => ({
  enabled: false,
  delaySeconds: DEFAULT_AUTO_ANSWER_DELAY,
  loaded: false,
  lockedEnabled: false,
  lockedDelay: false,
}));

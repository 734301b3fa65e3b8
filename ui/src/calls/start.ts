// What the main window runs once for calls: the engine's event listeners,
// and keeping the engine's one microphone mute in line with the shown call.
import { useCallStore } from '../stores/callStore';
import { sipService } from '../services/sipService';
import { lastMuteSent, unmuteForNewCall } from '../services/sipCommands';
import { keepWaitingSlotFilled } from '../services/waitingCalls';
import { useAgentStore } from '../stores/agentStore';
import { useAccountsStore } from '../stores/accountsStore';

export const AGENT_ACCOUNT_ID = '__agent__';

// During an agent session the engine holds only the agent's account.
export function dialAccountId(): string | null {
  if (useAgentStore.getState().session) return AGENT_ACCOUNT_ID;
  return useAccountsStore.getState().defaultAccountId ?? null;
}

// Every call enters the model unmuted while the engine's mute is global and
// stays on: when another call comes to the screen after a muted one, the
// engine is unmuted too, so that the screen tells the truth.
function keepMuteInLine(): () => void {
  return useCallStore.subscribe((state, previous) => {
    const call = state.activeCall;
    if (!call || call.id === previous.activeCall?.id || call.muted || !lastMuteSent()) return;
    unmuteForNewCall(call.id).catch((error: unknown) => console.warn('unmuting for the new call failed:', error));
  });
}

export function startCallFlows(): () => void {
  const removals = [...sipService.attachEventListeners(), keepMuteInLine(), keepWaitingSlotFilled()];
  return () => removals.forEach((remove) => remove());
}

// The agent's start: the core's agent events are followed from the first
// moment (a session the agent page opens at once, or one the core still
// holds after a reload), and a remembered agent with automatic login and a
// kept password is logged in again.
import type { Lifetime } from '../../../lib/lifetime';
import { logError } from '../../../lib/log';
import { agentService } from '../api/agentService';

export function followAgentEvents(life: Lifetime): void {
  for (const stop of agentService.attachListeners()) life.add(stop);
}

export async function agentAutoLogin(life: Lifetime): Promise<void> {
  try {
    // After a reload the core may hold the session already.
    if (await agentService.getStatus()) return;
    const remembered = await agentService.getRemembered();
    if (!life.alive || !remembered?.autoLogin || !remembered.rememberPassword) return;
    const password = await agentService.getRememberedPassword(remembered.server, remembered.login);
    if (!life.alive || !password) return;
    await agentService.login({ server: remembered.server, login: remembered.login, password, ramal: remembered.ramal });
  } catch (error) {
    logError('agent auto-login failed', error);
  }
}

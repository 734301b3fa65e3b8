// What the main window loads when it starts: the stores the frame draws
// from, and the agent events that fill the agent store.
import { agentService } from './services/agentService';
import { useAccountsStore } from './stores/accountsStore';
import { useAutoAnswerStore } from './stores/autoAnswerStore';
import { useLayoutStore } from './stores/layoutStore';
import { useProvisioningStore } from './stores/provisioningStore';
import { useSecurityStore } from './stores/securityStore';
import { useThemeStore } from './stores/themeStore';

/** Starts the main window's work; answers the function that stops what it attached. */
export function startMainWindow(): () => void {
  void useLayoutStore.getState().load();
  void (async () => {
    await useProvisioningStore.getState().load();
    await useAutoAnswerStore.getState().load();
    await useSecurityStore.getState().load();
    await useThemeStore.getState().load();
  })();
  void useAccountsStore.getState().loadAccounts();
  const detach = agentService.attachListeners();
  return () => detach.forEach((stop) => stop());
}

import { createStore } from '../../../stores/createStore';
import type { UpdateInfo } from '../../../bridge/commands';
import { useSecurityStore } from '../../security/store/securityStore';

/** The mandatory update being shown; once set it stays until the program restarts. */
export const useCriticalUpdateStore = createStore<{ info: UpdateInfo | null }>(() => ({ info: null }));

/** The PIN lock or a mandatory update covers the window: no shortcut, softkey or palette acts. */
export function interfaceBlocked(): boolean {
  return useSecurityStore.getState().isLocked || useCriticalUpdateStore.getState().info !== null;
}

import type { EventPayload } from '../../../bridge/commands';
import { invoke, listen } from '../../../bridge/core';

export const provisioningService = {
  importUrl: (url: string) => invoke('provisioning_import_url', { url }),
  importContent: (content: string) => invoke('provisioning_import_content', { content }),
  sync: () => invoke('provisioning_sync'),
  getState: () => invoke('provisioning_get_state'),
  unlock: (password: string) => invoke('provisioning_unlock', { password }),
  clear: () => invoke('provisioning_clear'),
  /** Calls `callback` with each document the core applied; answers the function that stops listening. */
  onApplied: (callback: (result: EventPayload<'provision:applied'>) => void) => listen('provision:applied', callback),
  onFailed: (callback: (reason: EventPayload<'provision:failed'>) => void) => listen('provision:failed', callback),
};

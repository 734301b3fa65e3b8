import { invoke } from '../bridge/core';

export const provisioningService = {
  importUrl: (url: string) => invoke('provisioning_import_url', { url }),
  importContent: (content: string) => invoke('provisioning_import_content', { content }),
  sync: () => invoke('provisioning_sync'),
  getState: () => invoke('provisioning_get_state'),
  unlock: (password: string) => invoke('provisioning_unlock', { password }),
  clear: () => invoke('provisioning_clear'),
};

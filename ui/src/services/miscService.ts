import type { Softkey } from '../bridge/commands';
import { invoke } from '../bridge/core';

export const miscService = {
  /** Auto-answer after `seconds`; null switches it off. */
  setAutoAnswer: (seconds: number | null) => invoke('set_auto_answer', { delaySeconds: seconds }),
  setWebhookConfig: (url?: string | null, headers?: Record<string, string> | null) =>
    invoke('set_webhook_config', { url: url ?? null, headers: headers ?? null }),
  fetchProvisionedContacts: (url: string) => invoke('fetch_provisioned_contacts', { url }),
  getSoftkeys: () => invoke('get_softkeys'),
  saveSoftkey: (softkey: Softkey) => invoke('save_softkey', { softkey }),
  exportData: () => invoke('export_data'),
  importData: (data: unknown) => invoke('import_data', { data }),
  getAppInfo: () => invoke('get_app_info'),
};

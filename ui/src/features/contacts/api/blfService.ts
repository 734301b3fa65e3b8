// Busy lamps of the contacts: the subscribed list and the core's updates.
import { invoke, listen } from '../../../bridge/core';
import type { BlfEntry, LampMode } from '../../../bridge/commands';

export const blfService = {
  list: (accountId: string | null): Promise<BlfEntry[]> => invoke('blf_list', { accountId }),
  /** Stores the lamp with what it follows and subscribes it again so. */
  setMode: (entry: BlfEntry, mode: LampMode): Promise<null> =>
    invoke('blf_subscribe', { accountId: entry.accountId, extension: entry.extension, label: entry.label, mode }),
  resubscribe: (defaultAccountId: string) => invoke('resubscribe_contact_blfs', { defaultAccountId }),
  listenBlfUpdates: (callback: (extension: string, status: string, caller: string | null) => void): (() => void) =>
    listen('sip:blf_update', (p) => callback(p.extension, p.status, p.caller ?? null)),
};

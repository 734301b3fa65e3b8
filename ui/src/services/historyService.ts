import type { CallHistoryEntry } from '../bridge/commands';
import { invoke } from '../bridge/core';
import { contactsService } from './contactsService';

export const historyService = {
  /** The history, entries without a name named after the contact their number belongs to. */
  async getAll(direction?: string | null, search?: string | null, limit = 100, offset = 0): Promise<CallHistoryEntry[]> {
    const entries = await invoke('get_call_history', {
      direction: direction ?? null,
      search: search ?? null,
      limit,
      offset,
    });
    const unnamed = [...new Set(entries.filter((e) => !e.remoteName).map((e) => e.remoteNumber))];
    const contacts = await contactsService.findByNumbers(unnamed);
    return entries.map((e) => (e.remoteName ? e : { ...e, remoteName: contacts.get(e.remoteNumber)?.name ?? null }));
  },
  deleteRecord: (id: string) => invoke('delete_call_record', { id }),
  exportCsv: (direction?: string | null) => invoke('export_history_csv', { direction: direction ?? null }),
  clearBefore: (timestamp: string) => invoke('clear_history_before', { timestamp }),
};

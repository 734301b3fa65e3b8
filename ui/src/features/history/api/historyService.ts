import type { CallHistoryEntry } from '../../../bridge/commands';
import { invoke } from '../../../bridge/core';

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
    if (unnamed.length === 0) return entries;
    // One call names the whole page with the store's caller-naming rule; a
    // failed call leaves the rows unnamed rather than the screen empty.
    let names: (string | null)[] = [];
    try {
      names = await invoke('get_contact_names', { numbers: unnamed });
    } catch (e) {
      console.error('contact names', e);
    }
    const byNumber = new Map(unnamed.map((number, i) => [number, names[i] ?? null]));
    return entries.map((e) => (e.remoteName ? e : { ...e, remoteName: byNumber.get(e.remoteNumber) ?? null }));
  },
  deleteRecord: (id: string) => invoke('delete_call_record', { id }),
  exportCsv: (direction?: string | null) => invoke('export_history_csv', { direction: direction ?? null }),
  clearBefore: (timestamp: string) => invoke('clear_history_before', { timestamp }),
};

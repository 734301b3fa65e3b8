import type { Contact } from '../../../bridge/commands';
import { invoke } from '../../../bridge/core';

export const contactsService = {
  getAll: (search?: string | null, limit = 200, offset = 0) =>
    invoke('get_contacts', { search: search ?? null, limit, offset }),

  /**
   * The contact name of a caller's or a dialled number, or undefined. The
   * store holds the one rule that names a number, the one history uses, so
   * the call screen and a history row always agree.
   */
  async nameOf(number: string): Promise<string | undefined> {
    const [name] = await invoke('get_contact_names', { numbers: [number] });
    return name || undefined;
  },

  save: (contact: Contact, accountId?: string | null) => invoke('save_contact', { contact, accountId: accountId ?? null }),
  delete: (id: string) => invoke('delete_contact', { id }),
  exportCsv: () => invoke('export_contacts_csv'),
  exportVcard: () => invoke('export_contacts_vcard'),
  importCsv: (csvData: string) => invoke('import_contacts_csv', { csvData }),
};

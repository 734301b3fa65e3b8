import type { Contact } from '../bridge/commands';
import { invoke } from '../bridge/core';

export const contactsService = {
  getAll: (search?: string | null, limit = 200, offset = 0) =>
    invoke('get_contacts', { search: search ?? null, limit, offset }),

  /**
   * The contact name of a caller's number, or null: the core's one rule for
   * every screen, which compares digits however either number is written.
   */
  async nameOf(number: string): Promise<string | null> {
    const [name] = await invoke('get_contact_names', { numbers: [number] });
    return name ?? null;
  },

  save: (contact: Contact, accountId?: string | null) => invoke('save_contact', { contact, accountId: accountId ?? null }),
  delete: (id: string) => invoke('delete_contact', { id }),
  exportCsv: () => invoke('export_contacts_csv'),
  exportVcard: () => invoke('export_contacts_vcard'),
  importCsv: (csvData: string) => invoke('import_contacts_csv', { csvData }),
};

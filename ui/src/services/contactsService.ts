import type { Contact } from '../bridge/commands';
import { invoke } from '../bridge/core';
import { candidateSearch, digitsOf, matchContact } from '../lib/phoneMatch';

export const contactsService = {
  getAll: (search?: string | null, limit = 200, offset = 0) =>
    invoke('get_contacts', { search: search ?? null, limit, offset }),

  /**
   * The contact a caller's number belongs to, or null. The store searches raw
   * text, so a formatted number ("11 5555-1234") would never find a contact
   * saved as "5555-1234": the candidates are those holding the last four
   * digits (all contacts for shorter numbers), matched here by digits.
   */
  async findByNumber(number: string): Promise<Contact | null> {
    const digits = digitsOf(number);
    if (!digits) return null;
    try {
      const candidates = await invoke('get_contacts', { search: candidateSearch(digits), limit: -1, offset: 0 });
      return matchContact(candidates, digits);
    } catch {
      return null;
    }
  },

  save: (contact: Contact, accountId?: string | null) => invoke('save_contact', { contact, accountId: accountId ?? null }),
  delete: (id: string) => invoke('delete_contact', { id }),
  exportCsv: () => invoke('export_contacts_csv'),
  exportVcard: () => invoke('export_contacts_vcard'),
  importCsv: (csvData: string) => invoke('import_contacts_csv', { csvData }),
};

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
   * digits (all the digits of a shorter number), matched here by digits.
   */
  async findByNumber(number: string): Promise<Contact | null> {
    return (await contactsService.findByNumbers([number])).get(number) ?? null;
  },

  /**
   * The contact of each number, as findByNumber finds it; numbers that share
   * a candidate search (the same last four digits) share one query of the
   * store.
   */
  async findByNumbers(numbers: readonly string[]): Promise<Map<string, Contact | null>> {
    const bySearch = new Map<string, string[]>();
    const found = new Map<string, Contact | null>();
    for (const number of numbers) {
      const digits = digitsOf(number);
      if (!digits) {
        found.set(number, null);
        continue;
      }
      const search = candidateSearch(digits);
      bySearch.set(search, [...(bySearch.get(search) ?? []), number]);
    }
    await Promise.all(
      [...bySearch].map(async ([search, group]) => {
        let candidates: Contact[] = [];
        try {
          candidates = await invoke('get_contacts', { search, limit: -1, offset: 0 });
        } catch {
          // A failed look-up leaves the numbers unnamed.
        }
        for (const number of group) found.set(number, matchContact(candidates, digitsOf(number)));
      }),
    );
    return found;
  },

  save: (contact: Contact, accountId?: string | null) => invoke('save_contact', { contact, accountId: accountId ?? null }),
  delete: (id: string) => invoke('delete_contact', { id }),
  exportCsv: () => invoke('export_contacts_csv'),
  exportVcard: () => invoke('export_contacts_vcard'),
  importCsv: (csvData: string) => invoke('import_contacts_csv', { csvData }),
};

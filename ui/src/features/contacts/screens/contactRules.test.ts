import { describe, expect, it } from 'vitest';
import { contactFromForm } from './ContactForm';
import { contactHeading, orderContacts } from './ContactsScreen';
import type { Contact } from '../../../bridge/commands';

const contact = (over: Partial<Contact>): Contact =>
  ({ id: 'x', name: 'X', extension: null, phone: null, email: null, department: null, avatarUrl: null, speedDial: null, isProvisioned: false, blfEnabled: false, source: 'local', ...over }) as Contact;

describe('contacts order and headings', () => {
  const list = [
    contact({ id: '1', name: 'ana' }),
    contact({ id: '2', name: 'Bia', speedDial: '1' }),
    contact({ id: '3', name: 'beto' }),
    contact({ id: '4', name: 'Bruno' }),
    contact({ id: '5', name: '' }),
    contact({ id: '6', name: 'Zé', speedDial: '3' }),
  ];
  it('puts favourites first and heads the rest by upper-cased first letter', () => {
    const ordered = orderContacts(list);
    expect(ordered.map((c) => c.id)).toEqual(['2', '6', '1', '3', '4', '5']);
    expect(ordered.map((_, i) => contactHeading(ordered, i, 'Favoritos'))).toEqual(['Favoritos', null, 'A', 'B', null, '#']);
  });
});

describe('the record a contact form saves', () => {
  const values = { name: '  Nova  ', extension: '', phone: '5555', department: '', blfEnabled: true };
  it('a new contact is local, not provisioned, with nulls for empty inputs', () => {
    expect(contactFromForm(values, null, () => 'new-id')).toEqual({
      id: 'new-id', name: 'Nova', extension: null, phone: '5555', department: null, blfEnabled: true,
      email: null, avatarUrl: null, speedDial: null, isProvisioned: false, source: 'local',
    });
  });

  it('an edit of a provisioned favourite keeps its id, mark, e-mail, picture and source', () => {
    const edited = contact({ id: 'p1', name: 'Old', email: 'a@b.c', avatarUrl: 'http://x/p.png', speedDial: '1', isProvisioned: true, source: 'provisioned' });
    expect(contactFromForm(values, edited, () => 'unused')).toMatchObject({
      id: 'p1', name: 'Nova', email: 'a@b.c', avatarUrl: 'http://x/p.png', speedDial: '1', isProvisioned: true, source: 'provisioned',
    });
  });
});

import { describe, expect, it } from 'vitest';
import { paletteGroups, subsequenceScore } from './paletteMatch';

const contacts = [
  { id: 'a', name: 'Ana Souza', extension: '1023', phone: null },
  { id: 'b', name: 'Bruno', extension: null, phone: '+55 11 2345-0000' },
  { id: 'c', name: 'Carla', extension: '2001', phone: null },
  { id: 'd', name: 'Sem Número', extension: null, phone: null },
];
const recents = Array.from({ length: 8 }, (_, i) => ({ id: i + 1, remoteNumber: `900${i}`, remoteName: i === 0 ? 'Dora' : null }));

// Rows as the registry offers them: its own are read in the palette's tests.
const actions = [
  ...['dial', 'recent', 'contacts', 'recordings', 'settings'].map((place) => ({ id: `nav.${place}`, group: 'nav' as const, keywords: `nav-${place}` })),
  { id: 'dnd.toggle', group: 'actions' as const, keywords: 'action-dnd' },
  { id: 'theme.toggle', group: 'actions' as const, keywords: 'action-theme' },
];
const keys = (query: string, list = contacts) =>
  paletteGroups(query, list, recents, actions).map((g) => [g.id, g.entries.map((e) => e.key)]);

describe('palette matching', () => {
  it.each([
    ['settings', 'nav-settings', true],
    ['config', 'nav-settings', false],
    ['NAVSET', 'nav-settings', true],
    ['ab', 'ba', false],
    ['', 'anything', true],
  ])('%s against %s matches: %s', (query, key, matches) => {
    expect(subsequenceScore(key, query) > 0).toBe(matches);
  });

  it('ranks a run of consecutive characters above scattered ones', () => {
    expect(subsequenceScore('contact-theme', 'theme')).toBeGreaterThan(subsequenceScore('t-h-e-m-e', 'theme'));
  });

  it('the query 123 dials 123 and keeps only the contacts that hold 1, 2, 3 in order', () => {
    const groups = keys('123');
    expect(groups.map(([id]) => id)).toEqual(['action', 'contacts']);
    expect(groups[0][1]).toEqual(['dial-123']);
    expect([...groups[1][1]].sort()).toEqual(['contact-Ana Souza-1023-', 'contact-Bruno--+55 11 2345-0000']);
  });

  it('config finds no navigation entry while settings finds the settings one', () => {
    expect(keys('config')).toEqual([]);
    expect(keys('settings')).toEqual([['nav', ['nav-settings']]]);
  });

  it('with no query: no dial entry, contacts with a number, the first five recent calls, all navigation and actions', () => {
    const groups = paletteGroups('', contacts, recents, actions);
    expect(groups.map((g) => [g.id, g.entries.length])).toEqual([['contacts', 3], ['recent', 5], ['nav', 5], ['actions', 2]]);
    expect(groups[1].entries[0].action).toEqual({ kind: 'call', number: '9000', name: 'Dora' });
    expect(groups[3].entries[0]).toEqual({ key: 'action-dnd', action: { kind: 'action', id: 'dnd.toggle' }, view: { type: 'action', id: 'dnd.toggle' } });
  });

  it('recent calls are offered only while the query is empty', () => {
    expect(keys('9000').some(([id]) => id === 'recent')).toBe(false);
  });

  it('a contact beyond the first 20 is never offered', () => {
    const filler = Array.from({ length: 19 }, (_, i) => ({ id: String(i), name: `Filler ${i}`, extension: String(3000 + i), phone: null }));
    const many = [...filler, { id: 'y', name: 'Yara', extension: '4001', phone: null }, { id: 'z', name: 'Zeferino', extension: '4002', phone: null }];
    expect(keys('Zeferino', many)).toEqual([]);
    expect(keys('Yara', many)).toEqual([['contacts', ['contact-Yara-4001-']]]);
  });

  it('calls the extension before the phone, with the name', () => {
    const [group] = paletteGroups('Carla', contacts, recents, actions);
    expect(group.entries[0].action).toEqual({ kind: 'call', number: '2001', name: 'Carla' });
  });
});

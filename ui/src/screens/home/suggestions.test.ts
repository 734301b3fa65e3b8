import { expect, it } from 'vitest';
import type { CallHistoryEntry, Contact } from '../../bridge/commands';
import { brazilianHint, compactSuggestions, expandedSuggestions, isCompactDialLike, isExpandedDialLike } from './suggestions';

const contact = (id: string, name: string, extension: string | null, phone: string | null): Contact => ({
  id, name, extension, phone, email: null, department: null, avatarUrl: null, speedDial: null,
  isProvisioned: false, blfEnabled: false, source: 'local',
});
const recent = (id: string, remoteNumber: string): CallHistoryEntry => ({
  id, accountId: null, direction: 'outbound', remoteNumber, remoteName: null, contactId: null,
  startedAt: null, answeredAt: null, endedAt: null, durationSeconds: 0, sipCallId: null, recordingPath: null,
});

const contacts = [
  contact('1', 'Ana Souza', '201', '(11) 5555-1201'),
  contact('2', 'Bruno', null, '11 5555-2020'),
  contact('3', 'Carla', '202', null),
  contact('4', 'Sem número', null, null),
  contact('5', 'Ana Lima', '209', null),
];
const recents = [recent('a', '5555-2020'), recent('b', '5555 2020'), recent('c', '2099'), recent('d', '3020')];
const targets = (rows: { target: string }[]) => rows.map((r) => r.target);

it('compact: digits match contacts first, then distinct recent numbers, at most 3', () => {
  expect(targets(compactSuggestions('20', contacts, recents))).toEqual(['201', '11 5555-2020', '202']);
  expect(targets(compactSuggestions('2020', contacts, recents))).toEqual(['11 5555-2020', '5555-2020']);
  expect(targets(compactSuggestions('ana', contacts, recents))).toEqual(['201', '209']);
  // The empty-target contact counts toward the 3 and is dropped afterwards.
  expect(targets(compactSuggestions('s', contacts, recents))).toEqual(['201']);
  expect(compactSuggestions('+*', contacts, recents)).toEqual([]);
  expect(compactSuggestions('   ', contacts, recents)).toEqual([]);
});

it('expanded: up to 8 contacts and 4 recent numbers; names match no recent calls', () => {
  expect(targets(expandedSuggestions('(11) 5555-2020', contacts, recents))).toEqual(['11 5555-2020']);
  expect(targets(expandedSuggestions('20', contacts, recents))).toEqual(['201', '11 5555-2020', '202', '209', '5555-2020', '2099', '3020']);
  expect(targets(expandedSuggestions('ana', contacts, recents))).toEqual(['201', '209']);
});

it.each([
  ['(11) 98765-4321', false, true],
  ['+5511', true, true],
  ['*#1', true, true],
  ['ana', false, false],
])('%j dial-like: compact %s, expanded %s', (text, compact, expanded) => {
  expect(isCompactDialLike(text)).toBe(compact);
  expect(isExpandedDialLike(text)).toBe(expanded);
});

it.each([
  ['11987654321', '+55 11 98765-4321'],
  ['1133334444', '+55 11 3333-4444'],
  ['551133334444', '+55 11 3333-4444'],
  ['5511987654321', '+55 11 98765-4321'],
  ['123456789', null],
  ['12345678901234', null],
  ['441133334444', null],
])('hint of %j is %j', (text, hint) => {
  expect(brazilianHint(text)).toBe(hint);
});

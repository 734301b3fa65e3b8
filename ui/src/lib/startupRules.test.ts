import { describe, expect, it } from 'vitest';
import { parseDeepLink } from './deepLink';
import { dndScheduled } from './dndWindow';
import { matchesShortcut, shortcutAllowedIn } from './shortcuts';
import { compareVersions, isCriticalUpdate } from './version';

const at = (hhmm: string) => new Date(`2025-03-10T${hhmm}:00`);
const q = (t: string) => t;

describe('do-not-disturb window', () => {
  it.each([
    ['inside, across midnight, late', q('22:00'), q('07:00'), '23:30', true],
    ['inside, across midnight, early', q('22:00'), q('07:00'), '06:59', true],
    ['end is outside', q('22:00'), q('07:00'), '07:00', false],
    ['start is inside', q('22:00'), q('07:00'), '22:00', true],
    ['same-day window', q('09:00'), q('17:30'), '12:00', true],
    ['same-day window, after', q('09:00'), q('17:30'), '17:30', false],
    ['equal times never act', q('08:00'), q('08:00'), '08:00', null],
    ['empty start', q(''), q('07:00'), '03:00', null],
    ['absent end', q('22:00'), null, '23:00', null],
    ['not a time', q('7:00'), q('22:00'), '10:00', null],
  ])('%s', (_name, start, end, now, expected) => {
    expect(dndScheduled(start, end, at(now))).toBe(expected);
  });
});

describe('versions', () => {
  it.each([
    ['1.0.0', '1.0.0', 0],
    ['1.0.0-beta', '1.0.0.0', 0],
    ['0.9.6', '1.0.0', -1],
    ['1.10.0', '1.9.9', 1],
    ['1.0', '1.0.1', -1],
    ['1.0.0-rc.2', '1.0.0', 1],
  ])('%s against %s', (a, b, expected) => expect(compareVersions(a, b)).toBe(expected));

  const info = { available: true, critical: false, min_version: null as string | null, current_version: '0.9.6' };
  it.each([
    ['a minimum above the running version', { ...info, min_version: '1.0.0' }, true],
    ['a minimum at the running version', { ...info, min_version: '0.9.6' }, false],
    ['marked critical', { ...info, critical: true }, true],
    ['not available is never critical', { ...info, available: false, critical: true, min_version: '9' }, false],
    ['a pre-release counts above its release', { ...info, current_version: '1.0.0-beta.1', min_version: '1.0.0' }, false],
  ])('%s', (_name, record, expected) => expect(isCriticalUpdate(record)).toBe(expected));
});

describe('shortcuts', () => {
  const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey', boolean>> = {}) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    ...mods,
  });
  it.each([
    ['mod+k', key('k', { ctrlKey: true }), true],
    ['mod+k', key('K', { ctrlKey: true }), true],
    ['mod+k', key('k'), false],
    ['mod+k', key('k', { ctrlKey: true, shiftKey: true }), false],
    ['mod+shift+l', key('L', { ctrlKey: true, shiftKey: true }), true],
    ['mod+shift+l', key('l', { ctrlKey: true }), false],
    ['esc', key('Escape'), true],
    ['esc', key('Escape', { altKey: true }), false],
    ['mod+,', key(',', { ctrlKey: true }), true],
  ])('%s matches %o: %s', (shortcut, event, expected) => expect(matchesShortcut(shortcut, event)).toBe(expected));

  it('lets fields keep plain keys but not modified ones', () => {
    const input = document.createElement('input');
    const area = document.createElement('textarea');
    const editable = document.createElement('div');
    editable.contentEditable = 'true';
    Object.defineProperty(editable, 'isContentEditable', { value: true });
    for (const field of [input, area, editable]) {
      expect(shortcutAllowedIn('esc', field)).toBe(false);
      expect(shortcutAllowedIn('mod+k', field)).toBe(true);
    }
    expect(shortcutAllowedIn('esc', document.body)).toBe(true);
  });
});

describe('deep links', () => {
  it.each([
    ['sip:1001?subject=x', { scheme: 'sip', target: '1001' }],
    ['tel://%2B5511', { scheme: 'tel', target: '+5511' }],
    ['sips:alice@example.com', { scheme: 'sips', target: 'alice@example.com' }],
    ['mailto:a@b.c', null],
    ['SIP:1001', null],
    ['tel:%E0%A4%A', null],
  ])('%s', (url, expected) => expect(parseDeepLink(url)).toEqual(expected));
});

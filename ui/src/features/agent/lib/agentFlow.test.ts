import { describe, expect, it } from 'vitest';
import { afterCallContext } from './agentAfterCall';
import { defaultHistoryRange, localInputToUtc, shownStart } from './agentDates';

describe('after-call context', () => {
  const now = 1_000_000_000;
  const last = { telefone: '11999', protocolo: 'P-7', formUuid: 'f-1', ts: now - 60_000 };
  it.each([
    ['a context of a minute ago', last, { formUuid: 'f-1', initial: { telefone: '11999', protocolo: 'P-7' }, hadContext: true }],
    ['a context of three minutes ago', { ...last, ts: now - 180_000 }, { initial: {}, hadContext: false }],
    ['exactly two minutes old', { ...last, ts: now - 120_000 }, { initial: {}, hadContext: false }],
    ['no form in a fresh context', { ...last, formUuid: null }, { formUuid: undefined, initial: { telefone: '11999', protocolo: 'P-7' }, hadContext: true }],
    ['no context', null, { initial: {}, hadContext: false }],
  ])('%s', (_, context, expected) => {
    expect(afterCallContext(context, now)).toEqual(expected);
  });
});

describe('service-record dates', () => {
  it('defaults from 00:00 seven days back to 23:59 today', () => {
    expect(defaultHistoryRange(new Date(2026, 2, 3, 10, 15))).toEqual({ from: '2026-02-24T00:00', to: '2026-03-03T23:59' });
  });

  it('sends local inputs as UTC text', () => {
    expect(localInputToUtc('2026-03-03T23:59')).toBe(new Date(2026, 2, 3, 23, 59).toISOString());
    expect(localInputToUtc('')).toBe('');
  });

  it.each([
    [undefined, '—'],
    ['ontem', 'ontem'],
  ])('a start %j shows %j', (value, shown) => expect(shownStart(value)).toBe(shown));
});

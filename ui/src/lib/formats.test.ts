import { describe, expect, it } from 'vitest';
import {
  cleanupCutoff, compactDuration, fileSize, historyDayLabel, historyDuration, historyRowTime, playerClock,
  recordingTime, relativeTime,
} from './formats';

// Local times, so the tables hold in any time zone.
const at = (y: number, mo: number, d: number, h = 12, mi = 0) => String(new Date(y, mo - 1, d, h, mi).getTime() / 1000);
const now = new Date(2026, 2, 11, 15, 0); // Wednesday 11 March 2026, 15:00

describe('history day headings', () => {
  it.each([
    [at(2026, 3, 11, 0, 1), 'Hoje'],
    [at(2026, 3, 10, 23, 59), 'Ontem'],
    [at(2026, 3, 9), 'segunda-feira'],
    [at(2026, 3, 5, 16), 'quinta-feira'], // 6 days and 23 hours ago
    [at(2026, 3, 4, 14), '04 de março'], // more than 7 whole days
    [at(2026, 1, 5), '05 de janeiro'],
    [at(2025, 3, 5), '05 de março de 2025'],
    ['', '—'],
    ['ontem', '—'],
    [null, '—'],
  ])('%s reads %s', (startedAt, label) => {
    expect(historyDayLabel(startedAt, now)).toBe(label);
  });
});

describe('dates in the interface language, not the web view locale', () => {
  const en = { locale: 'en', today: 'Today', yesterday: 'Yesterday', now: 'now' };
  const es = { locale: 'es', today: 'Hoy', yesterday: 'Ayer', now: 'ahora' };
  it.each([
    [en, at(2026, 3, 11, 9), 'Today', '09:00', '6h'],
    [en, at(2026, 3, 10, 9), 'Yesterday', '03/10, 09:00', '03/10'],
    [en, at(2026, 3, 9), 'Monday', '03/09, 12:00', '03/09'],
    [en, at(2026, 2, 20), 'February 20', '02/20, 12:00', '02/20'],
    [es, at(2026, 3, 9), 'lunes', '9/3, 12:00', '9/3'],
    [es, at(2025, 2, 20), '20 de febrero de 2025', '20/2, 12:00', '20/2'],
  ])('%#: heading, row time and relative time', (words, startedAt, heading, row, relative) => {
    expect([historyDayLabel(startedAt, now, words), historyRowTime(startedAt, now, words), relativeTime(startedAt, now, words)])
      .toEqual([heading, row, relative]);
  });
  it('says now in the language', () => expect(relativeTime(String(now.getTime() / 1000 - 5), now, en)).toBe('now'));
});

describe('times and durations', () => {
  it.each([
    [at(2026, 3, 11, 14, 30), '14:30'],
    [at(2026, 3, 5, 9, 7), '05/03, 09:07'],
    ['garbage', 'garbage'],
  ])('row time of %s is %s', (startedAt, text) => expect(historyRowTime(startedAt, now)).toBe(text));

  it.each([
    [0, '', '', '0:00'],
    [-3, '', '', '0:00'],
    [45, '45s', '0m45s', '0:45'],
    [60, '1m', '1m0s', '1:00'],
    [65, '1m 5s', '1m5s', '1:05'],
    [3725, '62m 5s', '62m5s', '62:05'],
  ])('%s seconds: history %s, compact %s, player %s', (seconds, history, compact, clock) => {
    expect(historyDuration(seconds)).toBe(history);
    expect(compactDuration(seconds)).toBe(compact);
    expect(playerClock(seconds)).toBe(clock);
  });

  it('a clock that is not finite reads 0:00', () => {
    expect(playerClock(Number.NaN)).toBe('0:00');
    expect(playerClock(Number.POSITIVE_INFINITY)).toBe('0:00');
  });

  it.each([
    [30, 'agora'],
    [-30, 'agora'],
    [59 * 60 + 59, '59min'],
    [3600, '1h'],
    [86_399, '23h'],
    [86_400 * 3, '08/03'],
  ])('%s seconds ago reads %s', (ago, text) => {
    expect(relativeTime(String(now.getTime() / 1000 - ago), now)).toBe(text);
  });
  it('an empty start has no relative time', () => expect(relativeTime('', now)).toBe(''));


  it.each([
    [Number(at(2026, 3, 5, 9, 7)), '05 mar, 09:07'],
    [Number(at(2024, 12, 25, 20, 0)), '25 dez 2024, 20:00'],
    [0, '—'],
    ['', '—'],
    [null, '—'],
  ])('recording time of %s is %s', (modifiedAt, text) => expect(recordingTime(modifiedAt, now)).toBe(text));
});

describe('file sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [5_347_738, '5.1 MB'],
  ])('%s bytes is %s', (bytes, text) => expect(fileSize(bytes)).toBe(text));
});

describe('history clean-up answer', () => {
  const nowSeconds = 1_000_000;
  it.each([
    ['30', nowSeconds - 30 * 86_400],
    ['0', nowSeconds],
    ['7 dias', nowSeconds - 7 * 86_400],
    ['dias', null],
    ['', null],
    ['-3', null],
  ])('%j gives %s', (answer, cutoff) => expect(cleanupCutoff(answer, nowSeconds)).toBe(cutoff));
});

import { expect, it } from 'vitest';
import { formatDuration } from './formatDuration';

it.each([
  [0, '00:00'],
  [999, '00:00'],
  [65_000, '01:05'],
  [3_599_999, '59:59'],
  [3_600_000, '1:00:00'],
  [36_125_000, '10:02:05'],
  [-5, '00:00'],
])('formatDuration(%i) is %s', (ms, text) => {
  expect(formatDuration(ms)).toBe(text);
});

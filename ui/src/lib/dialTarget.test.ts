import { describe, expect, it } from 'vitest';
import { normalizeDialTarget } from './dialTarget';

describe('normalizeDialTarget', () => {
  it.each([
    ['  1001 ', '1001'],
    ['+55 (11) 5555-1234', '+551155551234'],
    ['55+11', '5511'],
    ['*72#', '*72#'],
    ['1-800-FLOWERS', '1800'],
    ['alice', ''],
    ['   ', ''],
    ['sip:alice@pbx.example', 'sip:alice@pbx.example'],
    ['SIPS:Bob@Host', 'SIPS:Bob@Host'],
    ['Sip:1001', 'Sip:1001'],
    [' 1001@pbx.example:5070 ', '1001@pbx.example:5070'],
  ])('%j dials %j', (input, expected) => {
    expect(normalizeDialTarget(input)).toBe(expected);
  });
});

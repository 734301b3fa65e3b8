import { describe, expect, it } from 'vitest';
import { AVATAR_PALETTE, avatarColour, avatarInitials } from './avatarRules';

describe('avatar', () => {
  it.each([
    ['  maria  da silva ', 'MS'],
    ['José', 'JO'],
    ['****', '?'],
    ['a1b', 'A1'],
    ['', '?'],
    ['(11) 5555', '(5'],
    ['-- 42', '42'],
  ])('initials of %j are %s', (name, initials) => expect(avatarInitials(name)).toBe(initials));

  it('colours by name alone, ignoring case and surrounding blanks', () => {
    expect(avatarColour(' Ana Souza ')).toBe(avatarColour('ana souza'));
    expect(avatarColour('')).toBe(AVATAR_PALETTE[9]);
    // FNV-1a of "a" is 0xe40c292c: 3826002220 % 10 = 0.
    expect(avatarColour('a')).toBe(AVATAR_PALETTE[0]);
  });
});

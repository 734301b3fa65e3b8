import { expect, it } from 'vitest';
import { AVATAR_PALETTE, avatarColorIndex, avatarInitials } from './avatarRules';

it.each([
  [' maria  da silva ', 'MS'],
  ['José', 'JO'],
  ['***', '?'],
  ['a1b', 'A1'],
  ['', '?'],
  ['   ', '?'],
  ['*** ana', 'AN'],
])('initials of %j are %j', (name, initials) => {
  expect(avatarInitials(name)).toBe(initials);
});

it('colours by FNV-1a of the trimmed lower-cased name', () => {
  // FNV-1a("a") = 0xe40c292c = 3826002220; 3826002220 % 10 = 0
  expect(avatarColorIndex('a')).toBe(0);
  // FNV-1a("ab") = 0x4d2505ca = 1294271946 → 6
  expect(avatarColorIndex('ab')).toBe(6);
  expect(avatarColorIndex('  Ab ')).toBe(avatarColorIndex('ab'));
  expect(avatarColorIndex('')).toBe(AVATAR_PALETTE.length - 1);
  expect(avatarColorIndex(null)).toBe(AVATAR_PALETTE.length - 1);
});

/** Up to two initials of a name's blank-separated words, upper case; "··" for none. */
export function nameInitials(name: string | null | undefined): string {
  const letters = (name ?? '')
    .split(/\s+/)
    .filter(Boolean)
    .map((word) => [...word][0])
    .slice(0, 2)
    .join('')
    .toUpperCase();
  return letters || '··';
}

/** The first two letters of a display name, upper case; "··" for none. */
export function firstLetters(name: string | null | undefined): string {
  const letters = [...(name ?? '').trim()].slice(0, 2).join('').toUpperCase();
  return letters || '··';
}

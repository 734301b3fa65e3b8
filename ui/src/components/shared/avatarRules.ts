// The initials and colour of a person's picture, shared by every screen so
// the same name always looks the same.
const ALNUM = /[A-Za-z0-9]/;

/** Up to two initials of a name (or number); `fallback` when it has no letter or digit. */
export function avatarInitials(name: string | null | undefined, fallback = '?'): string {
  const trimmed = (name ?? '').trim();
  if (!trimmed) return fallback;
  const words = trimmed.split(/\s+/).filter((w) => ALNUM.test(w));
  if (words.length === 0) {
    const kept = trimmed.replace(/[^A-Za-z0-9]/g, '').slice(0, 2).toUpperCase();
    return kept || fallback;
  }
  if (words.length === 1) return words[0].slice(0, 2).toUpperCase();
  return (words[0][0] + words[words.length - 1][0]).toUpperCase();
}

export const AVATAR_PALETTE = [
  'from-sky-500 to-blue-600',
  'from-indigo-500 to-violet-600',
  'from-fuchsia-500 to-pink-600',
  'from-rose-500 to-red-600',
  'from-amber-500 to-orange-600',
  'from-emerald-500 to-teal-600',
  'from-lime-500 to-emerald-600',
  'from-cyan-500 to-sky-600',
  'from-purple-500 to-fuchsia-600',
  'from-slate-500 to-zinc-600',
] as const;

/** FNV-1a over the UTF-16 code units of the trimmed, lower-cased name, modulo the palette. */
export function avatarColorIndex(name: string | null | undefined): number {
  const key = (name ?? '').trim().toLowerCase();
  if (!key) return AVATAR_PALETTE.length - 1;
  let hash = 2166136261;
  for (let i = 0; i < key.length; i++) {
    hash ^= key.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash % AVATAR_PALETTE.length;
}

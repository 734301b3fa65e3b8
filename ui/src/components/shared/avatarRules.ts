// The avatar's initials and colour, pure so that every screen agrees.

export const AVATAR_PALETTE = [
  'from-sky-400 to-blue-600',
  'from-indigo-400 to-violet-600',
  'from-fuchsia-400 to-pink-600',
  'from-rose-400 to-red-600',
  'from-amber-400 to-orange-600',
  'from-emerald-400 to-teal-600',
  'from-lime-400 to-emerald-600',
  'from-cyan-400 to-sky-600',
  'from-purple-400 to-fuchsia-600',
  'from-slate-400 to-zinc-600',
];

const ALNUM = /[A-Za-z0-9]/;

export function avatarInitials(name: string | null | undefined, fallback = '?'): string {
  const trimmed = (name ?? '').trim();
  if (trimmed === '') return fallback;
  const words = trimmed.split(/\s+/).filter((w) => ALNUM.test(w));
  if (words.length === 0) {
    const bare = trimmed.replace(/[^A-Za-z0-9]/g, '').slice(0, 2).toUpperCase();
    return bare === '' ? fallback : bare;
  }
  if (words.length === 1) return [...words[0]].slice(0, 2).join('').toUpperCase();
  return ([...words[0]][0] + [...words[words.length - 1]][0]).toUpperCase();
}

// FNV-1a over the UTF-16 code units of the trimmed, lower-cased name.
export function avatarColour(name: string | null | undefined): string {
  const key = (name ?? '').trim().toLowerCase();
  if (key === '') return AVATAR_PALETTE[AVATAR_PALETTE.length - 1];
  let hash = 2166136261;
  for (let i = 0; i < key.length; i += 1) {
    hash ^= key.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return AVATAR_PALETTE[hash % AVATAR_PALETTE.length];
}

// The palette's matching: the query's characters must appear in the key
// text in order, case ignored. The score (0 for no match, up to 1) prefers
// runs of consecutive characters and an early first hit.
export function subsequenceScore(key: string, query: string): number {
  const q = query.toLowerCase();
  if (q === '') return 1;
  const k = key.toLowerCase();
  let at = -1;
  let first = -1;
  let runs = 0;
  let previous = -2;
  for (const ch of q) {
    at = k.indexOf(ch, at + 1);
    if (at < 0) return 0;
    if (first < 0) first = at;
    if (at !== previous + 1) runs += 1;
    previous = at;
  }
  // Fewer separate runs and an earlier start both raise the score.
  return 1 / (1 + (runs - 1) + first / (k.length + 1));
}

export const DIAL_LIKE = /^[\d+\s()-]+$/;

export interface PaletteContact {
  id: string;
  name: string;
  extension?: string | null;
  phone?: string | null;
}

export interface PaletteRecent {
  id: string | number;
  remoteNumber: string;
  remoteName?: string | null;
}

export type PaletteGroupId = 'action' | 'contacts' | 'recent' | 'nav' | 'actions';

// A row either dials or runs an action of the registry (actions/registry), named by its id.
export type PaletteAction = { kind: 'call'; number: string; name?: string } | { kind: 'action'; id: string };

/** An action the registry offers to the palette: its group and the text the query is matched against. */
export interface PaletteActionRow {
  id: string;
  group: 'nav' | 'actions';
  keywords: string;
}

export interface PaletteEntry {
  key: string;
  action: PaletteAction;
  // What the row shows; the view turns ids into texts.
  view:
    | { type: 'dial'; number: string }
    | { type: 'contact'; contact: PaletteContact }
    | { type: 'recent'; recent: PaletteRecent }
    | { type: 'action'; id: string };
}

export interface PaletteGroup {
  id: PaletteGroupId;
  entries: PaletteEntry[];
}

// The palette's shown groups for a query, in group order, each filtered by
// the subsequence rule and ordered by score; empty groups left out.
export function paletteGroups(query: string, contacts: PaletteContact[], recents: PaletteRecent[], actions: readonly PaletteActionRow[]): PaletteGroup[] {
  const trimmed = query.trim();
  const groups: PaletteGroup[] = [];
  if (trimmed !== '' && DIAL_LIKE.test(trimmed)) {
    groups.push({
      id: 'action',
      entries: [{ key: `dial-${query}`, action: { kind: 'call', number: trimmed }, view: { type: 'dial', number: trimmed } }],
    });
  }
  groups.push({
    id: 'contacts',
    entries: contacts
      .slice(0, 20)
      .filter((c) => c.extension || c.phone)
      .map((c) => ({
        key: `contact-${c.name}-${c.extension ?? ''}-${c.phone ?? ''}`,
        action: { kind: 'call' as const, number: (c.extension || c.phone) as string, name: c.name },
        view: { type: 'contact' as const, contact: c },
      })),
  });
  if (query === '') {
    groups.push({
      id: 'recent',
      entries: recents.slice(0, 5).map((r) => ({
        key: `recent-${r.id}-${r.remoteNumber}-${r.remoteName ?? ''}`,
        action: { kind: 'call' as const, number: r.remoteNumber, name: r.remoteName ?? undefined },
        view: { type: 'recent' as const, recent: r },
      })),
    });
  }
  for (const id of ['nav', 'actions'] as const) {
    groups.push({
      id,
      entries: actions
        .filter((a) => a.group === id)
        .map((a) => ({ key: a.keywords, action: { kind: 'action' as const, id: a.id }, view: { type: 'action' as const, id: a.id } })),
    });
  }
  return groups
    .map((g) => {
      if (query === '') return g;
      const scored = g.entries
        .map((entry, index) => ({ entry, index, score: subsequenceScore(entry.key, query) }))
        .filter((s) => s.score > 0)
        .sort((a, b) => b.score - a.score || a.index - b.index);
      return { id: g.id, entries: scored.map((s) => s.entry) };
    })
    .filter((g) => g.entries.length > 0);
}

// The home screens' suggestions while typing, the Brazilian number hint and
// the relative time of recent calls.
import type { CallHistoryEntry, Contact } from '../../bridge/commands';

export type Suggestion =
  | { kind: 'contact'; contact: Contact; target: string; name: string }
  | { kind: 'recent'; record: CallHistoryEntry; target: string; name?: string };

const digitsOf = (text: string | null | undefined) => (text ?? '').replace(/\D/g, '');

function contactRow(c: Contact): Suggestion {
  return { kind: 'contact', contact: c, target: c.extension || c.phone || '', name: c.name };
}
function recentRow(r: CallHistoryEntry): Suggestion {
  return { kind: 'recent', record: r, target: r.remoteNumber, name: r.remoteName ?? undefined };
}
const contactHasDigits = (c: Contact, digits: string) =>
  digitsOf(c.phone).includes(digits) || digitsOf(c.extension).includes(digits);

function recentsWithDigits(recents: CallHistoryEntry[], digits: string, max: number): Suggestion[] {
  const seen = new Set<string>();
  const rows: Suggestion[] = [];
  for (const r of recents) {
    if (rows.length >= max) break;
    const d = digitsOf(r.remoteNumber);
    if (!d.includes(digits) || seen.has(d)) continue;
    seen.add(d);
    rows.push(recentRow(r));
  }
  return rows;
}

export function isCompactDialLike(text: string): boolean {
  return /^[0-9+*#]+$/.test(text);
}

export function compactSuggestions(input: string, contacts: Contact[], recents: CallHistoryEntry[]): Suggestion[] {
  const text = input.trim();
  if (!text) return [];
  let rows: Suggestion[];
  if (isCompactDialLike(text)) {
    const digits = digitsOf(text);
    if (!digits) return [];
    rows = contacts.filter((c) => contactHasDigits(c, digits)).slice(0, 3).map(contactRow);
    if (rows.length < 3) rows = rows.concat(recentsWithDigits(recents.slice(0, 20), digits, 3 - rows.length));
  } else {
    const lower = text.toLowerCase();
    rows = contacts.filter((c) => c.name.toLowerCase().includes(lower)).slice(0, 3).map(contactRow);
  }
  return rows.filter((r) => r.kind !== 'contact' || r.target !== '');
}

export function isExpandedDialLike(text: string): boolean {
  return text !== '' && /^[0-9+*# ()-]+$/.test(text);
}

export function expandedSuggestions(input: string, contacts: Contact[], recents: CallHistoryEntry[]): Suggestion[] {
  const text = input.trim();
  if (!text) return [];
  if (isExpandedDialLike(text)) {
    const digits = digitsOf(text);
    if (!digits) return [];
    const found = contacts.filter((c) => contactHasDigits(c, digits)).slice(0, 8).map(contactRow);
    return found.concat(recentsWithDigits(recents.slice(0, 40), digits, 4));
  }
  const lower = text.toLowerCase();
  return contacts.filter((c) => c.name.toLowerCase().includes(lower)).slice(0, 8).map(contactRow);
}

/** The number in Brazilian form ("+55 11 98765-4321"), or null. */
export function brazilianHint(text: string): string | null {
  const digits = digitsOf(text);
  if (digits.length < 10 || digits.length > 13) return null;
  const full = digits.length >= 12 && digits.startsWith('55') ? digits : digits.length <= 11 ? `55${digits}` : digits;
  if (!full.startsWith('55') || full.length < 12 || full.length > 13) return null;
  const area = full.slice(2, 4);
  const subscriber = full.slice(4);
  if (subscriber.length === 9) return `+55 ${area} ${subscriber.slice(0, 5)}-${subscriber.slice(5)}`;
  if (subscriber.length === 8) return `+55 ${area} ${subscriber.slice(0, 4)}-${subscriber.slice(4)}`;
  return null;
}

/** 2m5s; nothing for zero. */
export function shortDuration(seconds: number): string {
  return seconds > 0 ? `${Math.floor(seconds / 60)}m${seconds % 60}s` : '';
}

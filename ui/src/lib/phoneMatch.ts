// Matching a caller's number against contacts: the same digits, or, from
// four digits on, one number ending the other.
import type { Contact } from '../bridge/commands';

export function digitsOf(text: string | null | undefined): string {
  return (text ?? '').replace(/\D/g, '');
}

/**
 * The search text of a number's candidates in the store's raw-text search:
 * the contacts holding its last four digits, both ways of the suffix rule
 * share them, or all of its digits when it has fewer, the exact rule's only
 * match. Never every contact: a short extension would fetch the whole list.
 */
export function candidateSearch(digits: string): string {
  return digits.length >= 4 ? digits.slice(-4) : digits;
}

export function matchContact(contacts: readonly Contact[], number: string): Contact | null {
  const digits = digitsOf(number);
  if (!digits) return null;
  const numbersOf = (c: Contact) => [digitsOf(c.phone), digitsOf(c.extension)];
  const exact = contacts.find((c) => numbersOf(c).some((n) => n === digits));
  if (exact) return exact;
  if (digits.length < 4) return null;
  return (
    contacts.find((c) => numbersOf(c).some((n) => n.length >= 4 && (n.endsWith(digits) || digits.endsWith(n)))) ??
    null
  );
}

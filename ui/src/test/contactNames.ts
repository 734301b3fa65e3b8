// The FakeCore's stand-in for the store's caller naming, which the page
// never applies itself: the same digits, or, from four digits on, one number
// ending the other (a stored number of fewer than four digits only exactly).
import type { Contact } from '../bridge/commands';

function digitsOf(text: string | null | undefined): string {
  return (text ?? '').replace(/\D/g, '');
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

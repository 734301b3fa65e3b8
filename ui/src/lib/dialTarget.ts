// Every dial, blind-transfer and conference target is cleaned here before it
// reaches the core. SIP URIs pass untouched; numbers keep their digits, star,
// hash and a leading plus, so that pasted "(11) 5555-1234" dials as typed.
export function normalizeDialTarget(text: string): string {
  const trimmed = text.trim();
  if (trimmed === '') return '';
  if (trimmed.includes('@') || /^sips?:/i.test(trimmed)) return trimmed;
  const plus = trimmed.startsWith('+');
  const rest = trimmed.replace(/[^0-9*#]/g, '');
  return plus ? `+${rest}` : rest;
}

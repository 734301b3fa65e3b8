// The service-record list's dates: local date-and-time inputs to the
// minute, sent to the server as ISO-8601 UTC text.

const two = (n: number) => String(n).padStart(2, '0');

export function toLocalInput(date: Date): string {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}T${two(date.getHours())}:${two(date.getMinutes())}`;
}

// From 00:00 of the day seven days before today to 23:59 of today.
export function defaultHistoryRange(now: Date): { from: string; to: string } {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 7, 0, 0);
  const end = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 23, 59);
  return { from: toLocalInput(start), to: toLocalInput(end) };
}

// A local "YYYY-MM-DDTHH:mm" as UTC text; the input as it is when unreadable.
export function localInputToUtc(value: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(value);
  if (!match) return value;
  const [, y, mo, d, h, mi] = match.map(Number);
  return new Date(y, mo - 1, d, h, mi).toISOString();
}

// The start of a service record in the local date-and-time form, the text
// as it came when it is no date, "—" when there is none.
export function shownStart(value: string | undefined): string {
  if (!value) return '—';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  return date.toLocaleString();
}

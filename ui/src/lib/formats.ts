// Dates, times, durations and sizes as the list screens write them, in the
// interface's language (never the web view's own locale): the words come
// from the interface's texts and the day and month names from Intl in that
// language.

/** The language and the few words the dates need; Brazilian Portuguese unless told. */
export interface DateWords {
  locale: string;
  today: string;
  yesterday: string;
  now: string;
}

export const PT_DATE_WORDS: DateWords = { locale: 'pt-BR', today: 'Hoje', yesterday: 'Ontem', now: 'agora' };

// Building a formatter costs far more than using one, and a list writes
// hundreds of dates with the same few: each is built once.
const formatters = new Map<string, Intl.DateTimeFormat>();

function format(locale: string, options: Intl.DateTimeFormatOptions, date: Date): string {
  const key = `${locale}|${JSON.stringify(options)}`;
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, formatter);
  }
  return formatter.format(date);
}

const SHORT_MONTHS = ['jan', 'fev', 'mar', 'abr', 'mai', 'jun', 'jul', 'ago', 'set', 'out', 'nov', 'dez'];
const DAY_MS = 86_400_000;

const two = (n: number) => String(n).padStart(2, '0');

// A start time stored as Unix seconds in decimal text; null when unreadable.
export function parseUnixSeconds(value: string | number | null | undefined): Date | null {
  if (value === null || value === undefined) return null;
  const text = String(value).trim();
  if (!/^-?\d+(\.\d+)?$/.test(text)) return null;
  const date = new Date(Number(text) * 1000);
  return Number.isNaN(date.getTime()) ? null : date;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// The heading over a day's calls: "Hoje", "Ontem", the weekday within a
// week, else "05 de março" (and " de 2025" in another year); "—" unreadable.
export function historyDayLabel(startedAt: string | null | undefined, now = new Date(), words = PT_DATE_WORDS): string {
  const date = parseUnixSeconds(startedAt);
  if (!date) return '—';
  if (sameDay(date, now)) return words.today;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(date, yesterday)) return words.yesterday;
  if (now.getTime() - date.getTime() < 7 * DAY_MS && date.getTime() <= now.getTime())
    return format(words.locale, { weekday: 'long' }, date);
  const year = date.getFullYear() === now.getFullYear() ? {} : { year: 'numeric' as const };
  return format(words.locale, { day: '2-digit', month: 'long', ...year }, date);
}

// Day and month in the language's own order: "05/03" in Portuguese, "03/05" in English.
const dayMonth = (date: Date, locale: string) => format(locale, { day: '2-digit', month: '2-digit' }, date);

// A row's time: "14:30" today, else "05/03, 14:30"; unreadable as stored.
export function historyRowTime(startedAt: string | null | undefined, now = new Date(), words = PT_DATE_WORDS): string {
  const date = parseUnixSeconds(startedAt);
  if (!date) return startedAt ?? '';
  const clock = `${two(date.getHours())}:${two(date.getMinutes())}`;
  return sameDay(date, now) ? clock : `${dayMonth(date, words.locale)}, ${clock}`;
}

// History rows: nothing for zero, "45s", "2m", "2m 5s".
export function historyDuration(seconds: number | null | undefined): string {
  const total = Math.floor(Number(seconds) || 0);
  if (total <= 0) return '';
  if (total < 60) return `${total}s`;
  const m = Math.floor(total / 60);
  const s = total % 60;
  return s === 0 ? `${m}m` : `${m}m ${s}s`;
}

// Compact lists (contact detail): "1m5s", nothing for zero.
export function compactDuration(seconds: number | null | undefined): string {
  const total = Math.floor(Number(seconds) || 0);
  if (total <= 0) return '';
  return `${Math.floor(total / 60)}m${total % 60}s`;
}

// A player's clock: "3:07"; anything not finite reads "0:00".
export function playerClock(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
  const total = Math.floor(seconds);
  return `${Math.floor(total / 60)}:${two(total % 60)}`;
}

// "agora", "5min", "3h", else the day and month.
export function relativeTime(startedAt: string | null | undefined, now = new Date(), words = PT_DATE_WORDS): string {
  const date = parseUnixSeconds(startedAt);
  if (!date) return '';
  const elapsed = (now.getTime() - date.getTime()) / 1000;
  if (elapsed < 60) return words.now;
  if (elapsed < 3600) return `${Math.floor(elapsed / 60)}min`;
  if (elapsed < 86_400) return `${Math.floor(elapsed / 3600)}h`;
  return dayMonth(date, words.locale);
}

// A recording's modification time: "05 mar, 14:30", "05 mar 2024, 14:30"
// in another year, "—" when missing.
export function recordingTime(modifiedAt: string | number | null | undefined, now = new Date()): string {
  if (modifiedAt === '' || modifiedAt === 0 || modifiedAt === '0') return '—';
  const date = parseUnixSeconds(modifiedAt);
  if (!date) return '—';
  const day = `${two(date.getDate())} ${SHORT_MONTHS[date.getMonth()]}`;
  const year = date.getFullYear() === now.getFullYear() ? '' : ` ${date.getFullYear()}`;
  return `${day}${year}, ${two(date.getHours())}:${two(date.getMinutes())}`;
}

// 1,024-based: "512 B", "1.5 KB", "3.2 MB".
export function fileSize(bytes: number | null | undefined): string {
  const n = Math.max(0, Number(bytes) || 0);
  if (n < 1024) return `${n} B`;
  if (n < 1_048_576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1_048_576).toFixed(1)} MB`;
}

// The cut-off of a history clean-up from the prompt's answer: the leading
// whole number is the days to keep; null when the answer has none.
export function cleanupCutoff(answer: string | null | undefined, nowSeconds: number): number | null {
  const match = /^\s*(\d+)/.exec(answer ?? '');
  if (!match) return null;
  return nowSeconds - Number(match[1]) * 86_400;
}

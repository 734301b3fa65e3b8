const TIME = /^(\d{2}):(\d{2})$/;

function minutesOf(value: unknown): number | null {
  const text = typeof value === 'string' ? value : '';
  const m = TIME.exec(text);
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
}

/**
 * Whether `now` lies in the do-not-disturb window of the stored start and end
 * ("HH:MM"); null when there is no window to follow.
 */
export function dndScheduled(start: unknown, end: unknown, now: Date): boolean | null {
  const s = minutesOf(start);
  const e = minutesOf(end);
  if (s === null || e === null || s === e) return null;
  const n = now.getHours() * 60 + now.getMinutes();
  return s < e ? s <= n && n < e : n >= s || n < e;
}

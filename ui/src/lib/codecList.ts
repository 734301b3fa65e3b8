// Ordered codec lists as the audio and video tabs edit them, and the one
// rule that turns an order into the engine's priorities.
import { SETTING_DEFAULTS, type CodecEntry } from './settingsKeys';

export type CodecRow = CodecEntry;

// The engine's codecs in their default order (the settings table's
// defaults); G.729 and L16 are there but off until asked for, as the engine has them.
export const DEFAULT_AUDIO_CODECS: readonly CodecRow[] = SETTING_DEFAULTS['audio.codecs2'];
export const DEFAULT_VIDEO_CODECS: readonly CodecRow[] = SETTING_DEFAULTS['video.codecs2'];

/** The row at `index` swapped with its neighbour `delta` (-1 or +1) away; unchanged at the ends. */
export function moveRow<T>(rows: readonly T[], index: number, delta: -1 | 1): T[] {
  const target = index + delta;
  const next = [...rows];
  if (index < 0 || index >= rows.length || target < 0 || target >= rows.length) return next;
  [next[index], next[target]] = [next[target], next[index]];
  return next;
}

/** The engine's priority of every row, top first: 255 minus the position when enabled, else 0. */
export function codecPriorities(rows: readonly CodecRow[]): { codecId: string; priority: number }[] {
  return rows.map((row, i) => ({ codecId: row.id, priority: row.enabled ? Math.max(0, 255 - i) : 0 }));
}

/** A stored list is used only when it is a list of well-formed rows. */
export function readCodecList(value: unknown, fallback: readonly CodecRow[]): CodecRow[] {
  if (!Array.isArray(value)) return [...fallback];
  const ok = value.every((r) => r && typeof r === 'object' && typeof r.id === 'string'
    && typeof r.label === 'string' && typeof r.enabled === 'boolean');
  return ok && value.length > 0 ? (value as CodecRow[]) : [...fallback];
}

/**
 * The audio list as the tab shows it: exactly the codecs the engine reports
 * (`audio_get_codecs`), in the stored order, dropping stored rows the engine
 * lacks (an older list offered iLBC) and adding the engine's
 * others after them with their defaults.
 */
export function engineCodecList(stored: unknown, engine: readonly string[]): CodecRow[] {
  const have = new Set(engine);
  const rows = readCodecList(stored, DEFAULT_AUDIO_CODECS).filter((r) => have.has(r.id));
  const known = DEFAULT_AUDIO_CODECS.filter((r) => have.has(r.id));
  const unknown = engine.filter((id) => !known.some((r) => r.id === id)).map((id) => ({ id, label: id.toUpperCase(), enabled: true }));
  for (const row of [...known, ...unknown]) if (!rows.some((r) => r.id === row.id)) rows.push(row);
  return rows;
}

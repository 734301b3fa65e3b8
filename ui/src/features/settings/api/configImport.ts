// A configuration file taken in: the core stores its contacts, softkeys and
// settings, and answers a count of the contacts alone. The page then reads
// the settings again, so that every view shows the imported values at once,
// and counts for itself what of each part the store now holds.
import type { Softkey } from '../../../bridge/commands';
import { logInfo, logWarn } from '../../../lib/log';
import { miscService } from './miscService';
import { reloadSettings } from './settings';
import { themeChoice } from './theme';

export interface ImportSummary {
  contacts: number;
  softkeys: number;
  settings: number;
}

type Member = Record<string, unknown>;

const isRecord = (v: unknown): v is Member => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The contact count at the head of the core's answer ("{} itens importados"). */
function contactCount(answer: string): number {
  const n = /^\d+/.exec(answer);
  return n ? Number(n[0]) : 0;
}

/** The file's settings the table now holds with the file's text. */
function settingsTaken(file: Member, rows: Map<string, string>): number {
  const settings = file.settings;
  if (!isRecord(settings)) return 0;
  return Object.entries(settings).filter(([key, value]) => typeof value === 'string' && rows.get(key) === value).length;
}

const same = (a: unknown, b: unknown) => (a ?? null) === (b ?? null);

/** The file's softkeys the store now holds at their positions as the file gives them. */
function softkeysTaken(file: Member, stored: Softkey[]): number {
  if (!Array.isArray(file.softkeys)) return 0;
  return file.softkeys.filter(
    (key: unknown) =>
      isRecord(key) &&
      stored.some(
        (s) => s.position === key.position && same(s.actionType, key.actionType) && same(s.actionValue, key.actionValue),
      ),
  ).length;
}

/**
 * The file's text read as JSON. The parser's own message is in the engine's
 * language, not the user's: it goes to the log, and the user reads the page's.
 */
export function configurationOf(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch (error) {
    logWarn('configuration file is not JSON', error);
    throw new Error('configuration file is not JSON');
  }
}

/** Imports `data`; answers what the store took of it. Rejects with the core's text. */
export async function importConfiguration(data: unknown): Promise<ImportSummary> {
  const answer = await miscService.importData(data);
  logInfo(`configuration imported: ${answer}`);
  const rows = await reloadSettings();
  themeChoice.followStored();
  const file = isRecord(data) ? data : {};
  const softkeys = Array.isArray(file.softkeys) ? await miscService.getSoftkeys() : [];
  return { contacts: contactCount(answer), softkeys: softkeysTaken(file, softkeys), settings: settingsTaken(file, rows) };
}

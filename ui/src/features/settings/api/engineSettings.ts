// Settings the core keeps only in memory: sent again at every start, so that
// a restart does not silently drop the webhook, the levels or the codec order.
// Which keys they are, and the command each goes with, is the settings
// table's (a row's `restart`); here is only how each command takes its value.
import { invoke } from '../../../bridge/core';
import { settingRows, type CommandArgs, type SettingRestart } from '../../../bridge/commands';
import { codecPriorities } from '../../../lib/codecList';
import { parseStored } from '../../../lib/json';
import { logError } from '../../../lib/log';
import type { SettingKey } from '../../../lib/settingsKeys';
import { fetchStoredSetting } from './settings';

const stored = (key: SettingKey): Promise<unknown> => fetchStoredSetting(key);

function headersOf(value: unknown): Record<string, string> | null {
  const record = typeof value === 'string' ? parseStored(value) : value;
  if (typeof record !== 'object' || record === null || Array.isArray(record)) return null;
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(record)) if (typeof v === 'string') out[k] = v;
  return out;
}

function level(percent: unknown): Array<{ level: number }> {
  return typeof percent === 'number' && Number.isFinite(percent) && percent >= 0 ? [{ level: percent / 100 }] : [];
}

/** For each command, the calls that hand it a stored value: none when there is nothing to send. */
const resends: { [C in SettingRestart]: (value: unknown) => Promise<Array<CommandArgs<C>>> } = {
  audio_set_mic_level: async (percent) => level(percent),
  audio_set_speaker_level: async (percent) => level(percent),
  audio_set_codec_priority: async (codecs) => {
    if (!Array.isArray(codecs)) return [];
    // A row without a readable id keeps its place in the order but sends nothing.
    const rows = codecs.map((row: unknown) => {
      const { id, enabled } = (typeof row === 'object' && row !== null ? row : {}) as { id?: unknown; enabled?: unknown };
      return { id: typeof id === 'string' ? id : '', label: '', enabled: enabled !== false };
    });
    return codecPriorities(rows).filter((p) => p.codecId !== '');
  },
  set_webhook_config: async (url) =>
    typeof url === 'string' && url !== '' ? [{ url, headers: headersOf(await stored('int.webhookHeaders')) }] : [],
};

// The arguments are the ones `resends` typed for the command.
const send = invoke as (name: SettingRestart, args: unknown) => Promise<unknown>;

async function resend(key: SettingKey, command: SettingRestart): Promise<void> {
  for (const args of await resends[command](await stored(key)))
    await send(command, args).catch((e: unknown) => logError(`${command} at start failed`, e));
}

/** Every held value, in the table's order; needs the engine started. */
export async function resendEngineSettings(): Promise<void> {
  for (const row of settingRows) {
    if (row.restart === null) continue;
    try {
      await resend(row.key as SettingKey, row.restart);
    } catch (error) {
      logError(`${row.key} at start failed`, error);
    }
  }
}

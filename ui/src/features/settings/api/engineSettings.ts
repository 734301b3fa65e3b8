// Settings the core keeps only in memory: sent again at every start, so that
// a restart does not silently drop the webhook, the levels or the codec order.
import { invoke } from '../../../bridge/core';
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

export async function resendWebhook(): Promise<void> {
  try {
    const url = await stored('int.webhookUrl');
    if (typeof url !== 'string' || url === '') return;
    await invoke('set_webhook_config', { url, headers: headersOf(await stored('int.webhookHeaders')) });
  } catch (error) {
    logError('webhook config at start failed', error);
  }
}

/** The levels and the codec order; needs the engine started. */
export async function resendAudioSettings(): Promise<void> {
  try {
    for (const [key, command] of [
      ['audio.micVol', 'audio_set_mic_level'],
      ['audio.spkVol', 'audio_set_speaker_level'],
    ] as const) {
      const percent = await stored(key);
      if (typeof percent === 'number' && Number.isFinite(percent) && percent >= 0)
        await invoke(command, { level: percent / 100 }).catch((e: unknown) => logError(`${command} at start failed`, e));
    }
    const codecs = await stored('audio.codecs2');
    if (Array.isArray(codecs)) {
      // A row without a readable id keeps its place in the order but sends nothing.
      const rows = codecs.map((row: unknown) => {
        const { id, enabled } = (typeof row === 'object' && row !== null ? row : {}) as { id?: unknown; enabled?: unknown };
        return { id: typeof id === 'string' ? id : '', label: '', enabled: enabled !== false };
      });
      for (const p of codecPriorities(rows))
        if (p.codecId !== '')
          await invoke('audio_set_codec_priority', p).catch((e: unknown) => logError('codec priority at start failed', e));
    }
  } catch (error) {
    logError('audio settings at start failed', error);
  }
}

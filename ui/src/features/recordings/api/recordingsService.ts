import { invoke } from '../../../bridge/core';
import { filesService } from './filesService';
import { recordingFileName } from '../../../lib/recordingName';

function toBase64(answer: unknown): string {
  if (typeof answer === 'string') return answer;
  const bytes = answer as number[];
  let raw = '';
  for (let i = 0; i < bytes.length; i += 0x8000) raw += String.fromCharCode(...bytes.slice(i, i + 0x8000));
  return btoa(raw);
}

function toBytes(answer: unknown): Uint8Array {
  if (typeof answer === 'string') {
    const raw = atob(answer);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }
  return Uint8Array.from(answer as number[]);
}

export const recordingsService = {
  list: () => invoke('list_recordings'),
  delete: (path: string) => invoke('delete_recording', { path }),
  getDir: () => invoke('get_recordings_dir'),
  /** The file's bytes, decoded before any screen sees them. */
  readBytes: async (path: string): Promise<Uint8Array> => toBytes(await invoke('read_recording_bytes', { path })),
  /** Saves a copy of the recording where the user picks; the path written, null when cancelled. */
  saveCopy: async (path: string, name: string, title: string): Promise<string | null> =>
    filesService.saveBase64(title, name, toBase64(await invoke('read_recording_bytes', { path }))),
  /** Where a new recording named after `name` (a call id or a number) goes. */
  async newPath(name: string): Promise<string> {
    const dir = await invoke('get_recordings_dir');
    return invoke('plugin:path|join', { paths: [dir, recordingFileName(name, new Date())] });
  },
};

import { invoke } from '../bridge/core';
import { recordingFileName } from '../lib/recordingName';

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
  /** Where a new recording named after `name` (a call id or a number) goes. */
  async newPath(name: string): Promise<string> {
    const dir = await invoke('get_recordings_dir');
    return invoke('plugin:path|join', { paths: [dir, recordingFileName(name, new Date())] });
  },
};

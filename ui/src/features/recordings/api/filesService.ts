import { invoke } from '../../../bridge/core';

/**
 * Files in and out through the desktop's own dialogs: the user picks where a
 * file goes or which one is read, and the page never names a path.
 */
export const filesService = {
  /** Saves `contents` where the user picks, `fileName` suggested; the path written, null when cancelled. */
  saveText: (title: string, fileName: string, contents: string) => invoke('save_file', { title, fileName, contents }),
  /** As saveText, for bytes already in base64. */
  saveBase64: (title: string, fileName: string, base64: string) =>
    invoke('save_file', { title, fileName, contents: base64, base64: true }),
  /** The text of the file the user picks among those ending in `extensions`; null when cancelled. */
  openText: (title: string, extensions: string[]) => invoke('open_text_file', { title, extensions }),
};

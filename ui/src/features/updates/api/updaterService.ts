import type { EventPayload } from '../../../bridge/commands';
import { invoke, listen } from '../../../bridge/core';

export type UpdateProgress = EventPayload<'updater:progress'>;

export const updaterService = {
  /** Whether this build checks for updates at all (it has a release key). */
  available: () => invoke('updater_available'),
  check: () => invoke('updater_check'),
  install: () => invoke('updater_install'),
  /** Ends the program, as the tray's quit does. */
  quitProgram: () => invoke('plugin:process|exit', { code: 0 }),
  getChannel: () => invoke('updater_get_channel'),
  setChannel: (channel: string) => invoke('updater_set_channel', { channel }),
  /** Hands every download report to `callback`; answers the function that stops listening. */
  onProgress: (callback: (progress: UpdateProgress) => void) => listen('updater:progress', callback),
};

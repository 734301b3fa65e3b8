// The engine's commands as the interface uses them.
import { invoke } from '../bridge/core';
import { telemetryService } from './telemetryService';

export const sipService = {
  initialize: () => invoke('sip_initialize'),
  async setDnd(enabled: boolean): Promise<void> {
    telemetryService.capture('dnd_toggled', { enabled });
    await invoke('sip_set_dnd', { enabled });
  },
};

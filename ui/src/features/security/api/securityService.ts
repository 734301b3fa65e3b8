// The app lock's PIN, which the core keeps hashed in the Secret Service.
import { invoke } from '../../../bridge/core';

export const securityService = {
  isSet: () => invoke('pin_is_set'),
  set: (pin: string) => invoke('pin_set', { pin }),
  change: (current: string, next: string) => invoke('pin_change', { current, next }),
  clear: (current: string) => invoke('pin_clear', { current }),
  verify: (pin: string) => invoke('pin_verify', { pin }),
};

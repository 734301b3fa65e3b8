// The accounts table of the core; the accounts store keeps what it answers.
import type { AccountInput } from '../../../bridge/commands';
import { invoke } from '../../../bridge/core';

export const accountsService = {
  list: () => invoke('get_accounts'),
  save: (account: AccountInput) => invoke('save_account', { account }),
  remove: (id: string) => invoke('delete_account', { id }),
  setDefault: (id: string) => invoke('set_default_account', { id }),
  /** Whether a password is stored: the core never hands one back. */
  hasPassword: (id: string) => invoke('get_account_password', { id }),
};

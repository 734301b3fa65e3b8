// Registering accounts with the engine: the arguments of `sip_register` are
// built here only, and so is the walk over the register-on-start accounts
// that the start, a network's return and an applied document all run.
import type { AccountConfig, AccountInput, AccountRecord } from '../bridge/commands';
import { logError } from '../lib/log';
import { useAccountsStore } from '../stores/accountsStore';
import { loadAccounts } from './accounts';
import { register } from './sipCommands';

type Registrable = Pick<AccountRecord, 'id' | 'displayName' | 'sipUser' | 'sipDomain' | 'transport' | 'port' | 'registerOnStart'> &
  Partial<Pick<AccountInput, 'authUser' | 'outboundProxy' | 'srtpMode'>>;

/** What `sip_register` gets: the account without its password, which the core keeps. */
export function registrationOf(a: Registrable): AccountConfig {
  return {
    id: a.id,
    displayName: a.displayName,
    sipUser: a.sipUser,
    sipDomain: a.sipDomain,
    sipPassword: null,
    authUser: a.authUser ?? null,
    outboundProxy: a.outboundProxy ?? null,
    transport: a.transport,
    port: a.port,
    registerOnStart: a.registerOnStart,
    srtpMode: a.srtpMode || 'disabled',
    passwordIsHa1: false,
  };
}

export function registerAccount(account: Registrable): Promise<null> {
  return register(registrationOf(account));
}

/**
 * Registers every register-on-start account in list order, one after the
 * other; a refusal is logged and the next account goes on, since the
 * account's own status shows the failure. `alive` stops the walk.
 */
export async function registerOnStartAccounts(failureText: string, alive: () => boolean = () => true): Promise<void> {
  for (const account of useAccountsStore.getState().accounts) {
    if (!alive()) return;
    if (!account.registerOnStart) continue;
    try {
      await registerAccount(account);
    } catch (error) {
      logError(`${failureText}${account.id}`, error);
    }
  }
}

/** After a document is applied: the accounts read again, and the register-on-start ones registered. */
export async function reloadAndRegisterAccounts(): Promise<void> {
  await loadAccounts();
  await registerOnStartAccounts('register after import failed for ');
}

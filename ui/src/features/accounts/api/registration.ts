// Registering accounts with the engine: the arguments of `sip_register` are
// built here only, and so are the walk over the register-on-start accounts
// that the start, a network's return and an applied document all run, and
// the register-on-start switch that the status pill and the accounts tab share.
import type { AccountConfig, AccountInput, AccountRecord } from '../../../bridge/commands';
import { logError } from '../../../lib/log';
import { useAccountsStore } from '../store/accountsStore';
import { useCallStore } from '../../calls/store/callStore';
import { loadAccounts, updateAccount } from './accounts';
import { register, unregister } from '../../calls';

type Registrable = Pick<AccountRecord, 'id' | 'displayName' | 'sipUser' | 'sipDomain' | 'transport' | 'port' | 'registerOnStart'> &
  Partial<Pick<AccountInput, 'authUser' | 'outboundProxy' | 'srtpMode' | 'voicemailUri' | 'pickupPrefix'>>;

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
    voicemailUri: a.voicemailUri ?? null,
    pickupPrefix: a.pickupPrefix ?? null,
  };
}

export function registerAccount(account: Registrable): Promise<null> {
  return register(registrationOf(account));
}

/** Forgets what the core last said of an account's registration, as for one that no longer registers. */
export function forgetRegistration(accountId: string): void {
  useCallStore.getState().clearAccountRegistration(accountId);
}

/**
 * Turns an account's register-on-start switch: the account is saved with it
 * (its stored password kept), its registration ended, and, switched on,
 * registered again. Rejects with the core's text of the step that failed.
 */
export async function switchRegisterOnStart(account: AccountRecord, on: boolean): Promise<void> {
  const { id, displayName, sipUser, sipDomain, authUser, outboundProxy, transport, port, srtpMode, voicemailNumber, voicemailUri, pickupPrefix } = account;
  await updateAccount(id, {
    displayName, sipUser, sipDomain, authUser, outboundProxy, transport, port, srtpMode, voicemailNumber, voicemailUri,
    pickupPrefix, registerOnStart: on,
  });
  // An account that was not registered has nothing to end: the switch goes on.
  await unregister(id).catch(() => {});
  if (!on) useCallStore.getState().clearAccountRegistration(id);
  else await registerAccount({ ...account, registerOnStart: on });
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

// The accounts as the user edits them: each change goes to the core, and
// the accounts store is read again from what the core then answers.
import type { AccountInput } from '../../../bridge/commands';
import { logError } from '../../../lib/log';
import { useAccountsStore } from '../store/accountsStore';
import { useCallStore } from '../../calls/store/callStore';
import { accountsService } from './accountsService';

// The form's values: an account as saved, whose id is made for a new one.
export type AccountForm = Omit<AccountInput, 'id'> & { id?: string };

const orNull = (value: string | null | undefined) => (value ? value : null);

function accountInput(id: string, form: AccountForm): AccountInput {
  return {
    id,
    displayName: form.displayName,
    sipUser: form.sipUser,
    sipDomain: form.sipDomain,
    sipPassword: orNull(form.sipPassword),
    authUser: orNull(form.authUser),
    outboundProxy: orNull(form.outboundProxy),
    transport: form.transport,
    port: form.port,
    registerOnStart: form.registerOnStart,
    srtpMode: form.srtpMode ?? 'disabled',
    voicemailNumber: orNull(form.voicemailNumber),
    voicemailUri: orNull(form.voicemailUri),
    pickupPrefix: orNull(form.pickupPrefix),
  };
}

/** Reads the accounts into the store; a failure is logged and leaves the last list. */
export async function loadAccounts(): Promise<void> {
  const store = useAccountsStore.getState();
  try {
    store.setAccounts(await accountsService.list());
  } catch (error) {
    logError('load accounts failed', error);
    store.markLoaded();
  }
}

/** Saves a new account; the first one becomes the default. */
export async function addAccount(form: AccountForm): Promise<void> {
  const id = form.id ?? crypto.randomUUID();
  await accountsService.save(accountInput(id, form));
  if (useAccountsStore.getState().defaultAccountId === null) await accountsService.setDefault(id);
  await loadAccounts();
}

export async function updateAccount(id: string, form: AccountForm): Promise<void> {
  await accountsService.save(accountInput(id, form));
  await loadAccounts();
}

/** Deletes an account and forgets its registration. */
export async function removeAccount(id: string): Promise<void> {
  await accountsService.remove(id);
  useCallStore.getState().clearAccountRegistration(id);
  await loadAccounts();
}

export async function setDefaultAccount(id: string): Promise<void> {
  await accountsService.setDefault(id);
  useAccountsStore.getState().setDefaultAccountId(id);
}

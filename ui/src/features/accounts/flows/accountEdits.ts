// What the accounts tab does with an account, beyond saving it: a new one
// registers once, an edited one registers again with what was saved, a
// deleted one ends its registration first. The save's refusal goes back to
// the form that asked; a refusal after the save is shown as a toast.
import type { AccountInput, AccountRecord } from '../../../bridge/commands';
import { reportFailure, toastFailure } from '../../../lib/failureToast';
import { forceReregister, unregister } from '../../calls';
import { addAccount, removeAccount, updateAccount } from '../api/accounts';
import { forgetRegistration, registerAccount } from '../api/registration';

// Ending the registration of an account that was not registered fails, and
// what the user asked for goes on regardless.
function quietly(p: Promise<unknown>): Promise<void> {
  return p.then(() => undefined, () => undefined);
}

/** Saves a new account; it registers once even with its switch off, so the user sees it work. */
export async function createAccount(record: AccountInput): Promise<void> {
  await addAccount(record);
  registerAccount(record).catch(reportFailure('register failed'));
}

/**
 * Saves an edited account; once saved, its registration ends and, with its
 * switch on, it registers again with what was saved. Resolves once saved.
 */
export async function editAccount(id: string, record: AccountInput): Promise<void> {
  await updateAccount(id, record);
  void (async () => {
    await quietly(unregister(id));
    if (!record.registerOnStart) forgetRegistration(id);
    else registerAccount(record).catch(reportFailure('register failed'));
  })();
}

/** Ends an account's registration and deletes it. */
export async function deleteAccount(id: string): Promise<void> {
  await quietly(unregister(id));
  try {
    await removeAccount(id);
  } catch (error) {
    toastFailure('delete account failed', error);
  }
}

/** Asks the registrar again for an account, or registers it where the engine holds no registration. */
export async function reconnectAccount(account: AccountRecord): Promise<void> {
  try {
    await forceReregister(account.id);
  } catch {
    try {
      await registerAccount(account);
    } catch (error) {
      toastFailure('reconnect failed', error);
    }
  }
}

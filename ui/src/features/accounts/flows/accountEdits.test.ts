import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { collectToasts } from '../../../test/toasts';
import { useAccountsStore } from '../store/accountsStore';
import { loadAccounts } from '../api/accounts';
import { deleteAccount, reconnectAccount } from './accountEdits';

const toastTexts = collectToasts();
let core: FakeCore;
beforeEach(async () => {
  core = new FakeCore().install();
  core.addAccount({ id: 'a', registerOnStart: true });
  core.on('sip_register', () => null);
  await loadAccounts();
});
afterEach(() => FakeCore.uninstall());

describe('the accounts tab\'s flows', () => {
  it('deletes an account whose registration there was nothing to end, and shows a refused delete', async () => {
    core.fail('sip_unregister', 'account not found');
    await deleteAccount('a');
    expect(useAccountsStore.getState().accounts).toEqual([]);

    core.addAccount({ id: 'b' });
    await loadAccounts();
    core.fail('delete_account', 'database is locked');
    await deleteAccount('b');
    expect(useAccountsStore.getState().accounts.map((a) => a.id)).toEqual(['b']);
    expect(toastTexts()).toHaveLength(1);
    expect(toastTexts()[0].kind).toBe('error');
  });

  it('reconnects through a new registration where the engine holds none, and shows that one\'s refusal', async () => {
    core.fail('sip_force_reregister', 'account not found');
    await reconnectAccount(useAccountsStore.getState().accounts[0]);
    expect(core.calls('sip_register')).toHaveLength(1);
    expect(toastTexts()).toEqual([]);

    core.fail('sip_register', 'invalid argument: no domain');
    await reconnectAccount(useAccountsStore.getState().accounts[0]);
    expect(toastTexts()).toHaveLength(1);
  });
});

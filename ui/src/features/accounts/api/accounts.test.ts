import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { pickDefaultAccount, summarizeRegistration, useAccountsStore } from '../store/accountsStore';
import { useCallStore } from '../../calls/store/callStore';
import { addAccount, loadAccounts, removeAccount } from './accounts';

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore().install();
  useAccountsStore.setState({ accounts: [], defaultAccountId: null, loaded: false });
});
afterEach(() => FakeCore.uninstall());

describe('default account', () => {
  it.each([
    ['flagged default registering on start', [['a', true, true], ['b', false, true]], 'a'],
    ['flagged default not registering gives way', [['a', true, false], ['b', false, true]], 'b'],
    ['none registers on start', [['a', true, false], ['b', false, false]], null],
    ['no accounts', [], null],
  ] as const)('%s', (_name, rows, expected) => {
    const accounts = rows.map(([id, isDefault, registerOnStart]) => core.addAccount({ id, isDefault, registerOnStart }));
    expect(pickDefaultAccount(accounts)).toBe(expected);
  });
});

describe('accountsStore', () => {
  it('loads the accounts with their default, and only marks loaded when the core fails', async () => {
    core.addAccount({ id: 'a', isDefault: true, registerOnStart: false });
    core.addAccount({ id: 'b', registerOnStart: true });
    await loadAccounts();
    expect(useAccountsStore.getState()).toMatchObject({ defaultAccountId: 'b', loaded: true });
    expect(useAccountsStore.getState().accounts.map((a) => a.id)).toEqual(['a', 'b']);

    useAccountsStore.setState({ loaded: false });
    core.fail('get_accounts', 'database is closed');
    await loadAccounts();
    expect(useAccountsStore.getState()).toMatchObject({ defaultAccountId: 'b', loaded: true });
  });

  it('adds an account with empty optional texts as null, making the first one the default', async () => {
    await addAccount({
      id: 'x',
      displayName: 'Desk',
      sipUser: '1001',
      sipDomain: 'pbx.example',
      sipPassword: '',
      authUser: '',
      outboundProxy: '',
      transport: 'UDP',
      port: 5060,
      registerOnStart: true,
    });
    expect(core.calls('save_account')[0].account).toEqual({
      id: 'x',
      displayName: 'Desk',
      sipUser: '1001',
      sipDomain: 'pbx.example',
      sipPassword: null,
      authUser: null,
      outboundProxy: null,
      transport: 'UDP',
      port: 5060,
      registerOnStart: true,
      srtpMode: 'disabled',
      voicemailNumber: null,
      voicemailUri: null,
      pickupPrefix: null,
    });
    expect(core.calls('set_default_account')).toEqual([{ id: 'x' }]);
    expect(useAccountsStore.getState().defaultAccountId).toBe('x');
  });

  it('removing an account clears its registration', async () => {
    core.addAccount({ id: 'a' });
    useCallStore.setState({ registrations: { a: 'registered', b: 'failed' } });
    await removeAccount('a');
    expect(useCallStore.getState().registrations).toEqual({ b: 'failed' });
    expect(core.accounts).toEqual([]);
  });

  it('passes the core\'s failure text on', async () => {
    core.fail('delete_account', 'FOREIGN KEY constraint failed');
    await expect(removeAccount('a')).rejects.toBe('FOREIGN KEY constraint failed');
  });
});

it.each([
  [{}, 'unregistered'],
  [{ a: 'failed', b: 'registered' }, 'registered'],
  [{ a: 'failed', b: 'registering' }, 'registering'],
  [{ a: 'failed' }, 'failed'],
] as const)('summarizeRegistration %j is %s', (registrations, expected) => {
  expect(summarizeRegistration(registrations)).toBe(expected);
});

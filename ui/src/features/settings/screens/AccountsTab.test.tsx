import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { AccountStatusPill, loadAccounts } from '../../accounts';
import { TooltipProvider } from '../../../components/shared/Tooltip';
import { i18n, initI18n } from '../../../i18n';
import { useAccountsStore } from '../../accounts/store/accountsStore';
import { useProvisioningStore } from '../../provisioning/store/provisioningStore';
import { AccountsTab } from './AccountsTab';

// Rendering under a loaded machine can take seconds.
vi.setConfig({ testTimeout: 20000 });

let core: FakeCore;

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});

beforeEach(async () => {
  core = new FakeCore().install();
  core.on('sip_register', () => null).on('sip_unregister', () => null);
  useAccountsStore.setState({ accounts: [], defaultAccountId: null, loaded: false });
  useProvisioningStore.setState({ managed: false, hasConfig: false });
});

afterEach(() => {
  cleanup();
  FakeCore.uninstall();
});

async function show() {
  await act(() => loadAccounts());
  render(<AccountsTab />);
}

const form = () => within(screen.getByRole('form'));
const type = (input: HTMLElement, value: string) => fireEvent.change(input, { target: { value } });
// A click, then the store's and the core's answers.
const click = (element: HTMLElement) => act(async () => {
  fireEvent.click(element);
});

function typeAccount(values: Record<string, string>) {
  for (const [placeholder, value] of Object.entries(values)) type(form().getByPlaceholderText(placeholder), value);
}

describe('the add form', { timeout: 20000 }, () => {
  it('proposes 5061 and optional SRTP for TLS, and 5060 and no SRTP again for UDP over a typed port', async () => {
    await show();
    await click(screen.getByRole('button', { name: 'Adicionar' }));
    const port = form().getByLabelText('Porta');
    await click(form().getByRole('radio', { name: 'TLS' }));
    expect(port).toHaveProperty('value', '5061');
    expect(form().getByRole('radio', { name: 'Opcional' }).getAttribute('aria-checked')).toBe('true');
    type(port, '7000');
    await click(form().getByRole('radio', { name: 'UDP' }));
    expect(port).toHaveProperty('value', '5060');
    expect(form().getByRole('radio', { name: 'Desabilitado' }).getAttribute('aria-checked')).toBe('true');
  });

  it.each([['abc', 5060], ['0', 5060], ['70000', 5060], ['5080', 5080]])(
    'saves the port typed as %j as %i, registers once with the switch off, and makes the first account the default',
    async (typed, saved) => {
      await show();
      await click(screen.getByRole('button', { name: 'Adicionar' }));
      typeAccount({ 'Usuário SIP': 'alice', 'Domínio': 'pbx.example', 'Senha': 'pw' });
      const port = form().getByLabelText('Porta');
      type(port, typed);
      await click(form().getByRole('switch', { name: 'Registro automático' }));
      await click(form().getByRole('button', { name: 'Registrar' }));
      await screen.findByText('alice@pbx.example (UDP)');
      const [{ account }] = core.calls('save_account');
      expect(account).toMatchObject({
        displayName: 'alice', port: saved, registerOnStart: false, sipPassword: 'pw', authUser: null, outboundProxy: null,
        transport: 'UDP', srtpMode: 'disabled',
      });
      expect(core.calls('set_default_account')).toEqual([{ id: account.id }]);
      await act(async () => {});
      const registered = core.calls('sip_register');
      expect(registered).toHaveLength(1);
      expect(registered[0].account).toMatchObject({ id: account.id, sipPassword: null, port: saved });
    });

  it('saves the voicemail address and pickup prefix trimmed and registers the account with them', async () => {
    await show();
    await click(screen.getByRole('button', { name: 'Adicionar' }));
    typeAccount({
      'Usuário SIP': 'alice', 'Domínio': 'pbx.example', 'Endereço SIP do correio de voz (opcional)': ' sip:*97@pbx.example ',
      'Prefixo de captura de chamadas (opcional)': ' *8 ',
    });
    await click(form().getByRole('button', { name: 'Registrar' }));
    await screen.findByText('alice@pbx.example (UDP)');
    await act(async () => {});
    expect(core.calls('save_account')[0].account).toMatchObject({ voicemailUri: 'sip:*97@pbx.example', pickupPrefix: '*8' });
    expect(core.calls('sip_register')[0].account).toMatchObject({ voicemailUri: 'sip:*97@pbx.example', pickupPrefix: '*8' });
    // Edited blank, it is saved as none: the account's own address is subscribed again.
    await click(screen.getByRole('button', { name: 'Editar' }));
    const field = form().getByPlaceholderText('Endereço SIP do correio de voz (opcional)');
    expect(field).toHaveProperty('value', 'sip:*97@pbx.example');
    type(field, '  ');
    await click(form().getByRole('button', { name: 'Salvar' }));
    await act(async () => {});
    expect(core.calls('save_account')[1].account).toMatchObject({ voicemailUri: null });
    expect(core.calls('sip_register').at(-1)?.account).toMatchObject({ voicemailUri: null });
  });

  it('keeps the form open with its values when the core refuses the account', async () => {
    core.fail('save_account', 'sip domain is invalid');
    await show();
    await click(screen.getByRole('button', { name: 'Adicionar' }));
    typeAccount({ 'Usuário SIP': 'alice', 'Domínio': 'bad domain' });
    await click(form().getByRole('button', { name: 'Registrar' }));
    expect(form().getByPlaceholderText('Domínio')).toHaveProperty('value', 'bad domain');
    expect(form().getByRole('button', { name: 'Registrar' })).toHaveProperty('disabled', false);
    expect(core.calls('sip_register')).toEqual([]);
  });
});

describe('an existing account', { timeout: 20000 }, () => {
  beforeEach(() => {
    core.addAccount({ id: 'a1', displayName: 'Alice', sipUser: 'alice', transport: 'UDP', registerOnStart: true });
    core.passwords.set('a1', 'stored');
  });

  it('is saved with a null password when the password is left empty, then registered again', async () => {
    await show();
    await click(screen.getByRole('button', { name: 'Editar' }));
    expect(form().getByPlaceholderText('Senha (em branco = manter)')).toHaveProperty('value', '');
    await click(form().getByRole('button', { name: 'Salvar' }));
    await screen.findByText('Alice');
    await act(async () => {});
    expect((core.calls('save_account')[0] as { account: { sipPassword: unknown } }).account.sipPassword).toBeNull();
    expect(core.passwords.get('a1')).toBe('stored');
    const order = core.names().filter((n) => n === 'sip_unregister' || n === 'sip_register');
    expect(order).toEqual(['sip_unregister', 'sip_register']);
  });

  // The status pill's switch and the tab's are one flow: the same record saved, and the same registration.
  it.each<[string, () => Promise<void>]>([
    ['the accounts tab', async () => {
      await show();
      await click(screen.getByRole('switch', { name: 'Registro automático' }));
    }],
    ['the status pill', async () => {
      await act(() => loadAccounts());
      render(<TooltipProvider><AccountStatusPill /></TooltipProvider>);
      await click(document.querySelector('[data-status-pill]') as HTMLElement);
      await click(within(await screen.findByRole('dialog')).getByRole('switch'));
    }],
  ])('switched on to register at start from %s, is saved and registered with its stored password', async (_where, switchOn) => {
    core.accounts[0].registerOnStart = false;
    await switchOn();
    await vi.waitFor(() => expect(core.calls('sip_register')).toHaveLength(1));
    expect(core.names().filter((n) => ['save_account', 'sip_unregister', 'sip_register'].includes(n))).toEqual(['save_account', 'sip_unregister', 'sip_register']);
    expect(core.calls('save_account')[0].account).toMatchObject({ id: 'a1', sipPassword: null, registerOnStart: true });
    expect(core.passwords.get('a1')).toBe('stored');
    expect(core.calls('sip_register')[0].account).toEqual({
      id: 'a1', displayName: 'Alice', sipUser: 'alice', sipDomain: 'pbx.example', sipPassword: null, authUser: null,
      outboundProxy: null, transport: 'UDP', port: 5060, registerOnStart: true, srtpMode: 'disabled', passwordIsHa1: false,
      voicemailUri: null, pickupPrefix: null,
    });
  });

  it('offers no add, edit, delete or switch while the configuration is managed', async () => {
    useProvisioningStore.setState({ managed: true, hasConfig: true });
    await show();
    expect(screen.getByText('Alice')).toBeTruthy();
    for (const name of ['Adicionar', 'Editar', 'Excluir']) expect(screen.queryByRole('button', { name })).toBeNull();
    expect(screen.queryByRole('switch')).toBeNull();
  });
});

import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { TooltipProvider } from '../../components/shared/Tooltip';
import { i18n, initI18n } from '../../i18n';
import { useAccountsStore } from '../../features/accounts/store/accountsStore';
import { useCallStore } from '../../features/calls/store/callStore';
import { useProvisioningStore } from '../../features/provisioning/store/provisioningStore';
import { FakeCore } from '../../test/fakeCore';
import { startCallFlows } from '../../features/calls/start/start';
import { useVoicemailStore } from '../../features/accounts/store/voicemailStore';
import { HomeCompact } from './HomeCompact';
import { HomeExpanded } from './HomeExpanded';

let core: FakeCore;

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});

const lamp = (id: string, accountId: string, extension: string, label: string | null, isActive = true) => ({
  id,
  accountId,
  extension,
  label,
  position: 0,
  isActive,
  mode: 'auto' as const,
});

beforeEach(() => {
  core = new FakeCore().install();
  core.addAccount({ id: 'acc-1', displayName: 'Recepção', sipUser: '2001', sipDomain: 'pbx.example' });
  core.addAccount({ id: 'acc-2', displayName: '', sipUser: '3001', sipDomain: 'other.example' });
  core.addAccount({ id: 'acc-3', displayName: 'Desligada', registerOnStart: false });
  core.on('blf_list', (a) =>
    [lamp('b1', 'acc-1', '2002', 'Ana'), lamp('b2', 'acc-1', '2003', null), lamp('b3', 'acc-1', '2004', 'Off', false)].filter(
      () => a.accountId === 'acc-1',
    ),
  );
  core.on('sip_make_call', () => 'call-1');
  useAccountsStore.setState({ accounts: core.accounts.map((a) => ({ ...a })), defaultAccountId: 'acc-1', loaded: true });
  useCallStore.setState({ activeCall: null, registrations: { 'acc-1': 'registered' } });
  useProvisioningStore.setState({ features: {} });
});

afterEach(() => FakeCore.uninstall());

const show = () =>
  render(
    <TooltipProvider>
      <HomeExpanded />
    </TooltipProvider>,
  );
const panel = () => document.querySelector<HTMLElement>('[data-blf-panel]');

describe('busy-lamp panel', () => {
  it('shows the active lamps of the default account, follows updates and dials a lamp with its label', async () => {
    const view = show();
    await waitFor(() => expect(panel()).not.toBeNull());
    expect(core.calls('blf_list')).toEqual([{ accountId: 'acc-1' }]);
    const lamps = [...panel()!.querySelectorAll<HTMLElement>('[data-lamp]')];
    expect(lamps.map((l) => [l.textContent, l.dataset.status])).toEqual([
      ['Ana', 'unknown'],
      ['2003', 'unknown'],
    ]);
    act(() => core.emit('sip:blf_update', { extension: '2002', status: 'busy', caller: null }));
    expect(lamps[0].dataset.status).toBe('busy');
    expect(lamps[0].querySelector('.animate-pulse')).not.toBeNull();
    act(() => core.emit('sip:blf_update', { extension: '2002', status: 'ringing', caller: 'Carol' }));
    expect(lamps[0].dataset.status).toBe('ringing');
    expect(lamps[0].getAttribute('aria-label')).toBe('Ana · Tocando: Carol · clique para capturar');
    // A ringing lamp's click takes its call; it does not ring the colleague again.
    core.on('blf_pickup', () => 'call-2');
    await userEvent.click(lamps[0]);
    await waitFor(() => expect(core.calls('blf_pickup')).toEqual([{ extension: '2002' }]));
    expect(core.calls('sip_make_call')).toHaveLength(0);
    // The picked-up call is on screen, with its controls, as a dialled one is.
    await waitFor(() =>
      expect(useCallStore.getState().activeCall).toMatchObject({ id: 'call-2', remoteNumber: '2002', remoteName: 'Carol' }),
    );
    act(() => core.emit('sip:blf_update', { extension: '2002', status: 'busy', caller: null }));
    expect(lamps[0].getAttribute('aria-label')).toBeNull();

    // The next dial holds the picked-up call, which waits beside the new one.
    core.on('sip_hold_call', () => null);
    await userEvent.click(lamps[0]);
    await waitFor(() => expect(core.calls('sip_make_call')).toHaveLength(1));
    expect(core.calls('sip_hold_call')).toEqual([{ callId: 'call-2' }]);
    expect(useCallStore.getState().waitingCall).toMatchObject({ id: 'call-2', state: 'held' });
    expect(core.calls('sip_make_call')[0]).toMatchObject({ accountId: 'acc-1', destination: '2002' });
    expect(useCallStore.getState().activeCall).toMatchObject({ remoteNumber: '2002', remoteName: 'Ana' });

    view.unmount();
    expect(core.listenerCount('sip:blf_update')).toBe(0);
  });

  it('holds a lamp to calls or presence from its menu, which a right click opens', async () => {
    core.on('blf_subscribe', () => null);
    show();
    await waitFor(() => expect(panel()).not.toBeNull());
    const ana = panel()!.querySelector<HTMLElement>('[data-lamp="2002"]')!;
    fireEvent.contextMenu(ana);
    const menu = await waitFor(() => {
      const found = document.querySelector<HTMLElement>('[data-lamp-menu="2002"]');
      expect(found).not.toBeNull();
      return found!;
    });
    expect(menu.textContent).toContain('Esta lâmpada segue');
    expect([...menu.querySelectorAll('[data-lamp-mode]')].map((i) => i.textContent)).toEqual([
      'Chamadas, ou presença se o PBX não as informa',
      'Só chamadas',
      'Só presença',
    ]);
    await userEvent.click(menu.querySelector<HTMLElement>('[data-lamp-mode="presence"]')!);
    await waitFor(() =>
      expect(core.calls('blf_subscribe')).toEqual([{ accountId: 'acc-1', extension: '2002', label: 'Ana', mode: 'presence' }]),
    );
    await waitFor(() => expect(ana.dataset.mode).toBe('presence'));
    expect(core.calls('sip_make_call')).toHaveLength(0);
  });

  it('reloads for a new default account and is absent when the feature is off', async () => {
    show();
    await waitFor(() => expect(panel()).not.toBeNull());
    act(() => useAccountsStore.setState({ defaultAccountId: 'acc-2' }));
    await waitFor(() => expect(panel()).toBeNull());
    expect(core.calls('blf_list').at(-1)).toEqual({ accountId: 'acc-2' });

    act(() => useAccountsStore.setState({ defaultAccountId: 'acc-1' }));
    await waitFor(() => expect(panel()).not.toBeNull());
    const before = core.calls('blf_list').length;
    act(() => useProvisioningStore.setState({ features: { blf: false } }));
    await waitFor(() => expect(panel()).toBeNull());
    expect(core.calls('blf_list')).toHaveLength(before);
    expect(core.listenerCount('sip:blf_update')).toBe(0);
  });

  it('a failed load leaves the panel out and the screen usable', async () => {
    core.fail('blf_list', 'database is closed');
    show();
    await waitFor(() => expect(core.calls('blf_list')).toHaveLength(1));
    expect(panel()).toBeNull();
    expect(screen.getByPlaceholderText('Buscar contato ou discar número')).toBeTruthy();
  });
});

describe('account selector', () => {
  const selector = () => document.querySelector<HTMLElement>('[data-account-selector]');

  it('shows the overall state and the active account, lists only accounts registering on start, and switches', async () => {
    useCallStore.setState({ registrations: { 'acc-1': 'failed', 'acc-2': 'registering' } });
    show();
    const button = within(selector()!).getAllByRole('button')[0];
    expect(button.textContent).toContain('Conectando...');
    expect(button.textContent).toContain('Recepção');
    await userEvent.click(button);
    const rows = within(selector()!).getAllByRole('option');
    expect(rows.map((r) => r.textContent)).toEqual(['Recepção2001@pbx.exampleAtiva', '30013001@other.example']);
    expect(rows.map((r) => r.querySelector<HTMLElement>('[data-dot]')!.dataset.dot)).toEqual(['failed', 'registering']);

    await userEvent.click(within(rows[1]).getByRole('button'));
    await waitFor(() => expect(core.calls('set_default_account')).toEqual([{ id: 'acc-2' }]));
    expect(useAccountsStore.getState().defaultAccountId).toBe('acc-2');
    expect(within(selector()!).queryAllByRole('option')).toHaveLength(0);
    expect(within(selector()!).getAllByRole('button')[0].textContent).toContain('3001');
  });

  it.each([
    ['no registrations', {}, 'Offline'],
    ['one registered among failures', { 'acc-1': 'failed', 'acc-2': 'registered' }, 'Conectado'],
    ['only failures', { 'acc-1': 'failed', 'acc-2': 'failed' }, 'Falha'],
  ] as const)('with %s the summary reads %s', (_what, registrations, text) => {
    useCallStore.setState({ registrations });
    show();
    expect(selector()!.textContent).toContain(text);
  });

  it('does not open with a single account and is not drawn without a default account', async () => {
    useAccountsStore.setState({ accounts: useAccountsStore.getState().accounts.filter((a) => a.id !== 'acc-2') });
    const view = show();
    await userEvent.click(within(selector()!).getAllByRole('button')[0]);
    expect(within(selector()!).queryAllByRole('option')).toHaveLength(0);
    view.unmount();

    useAccountsStore.setState({ defaultAccountId: null });
    show();
    expect(selector()).toBeNull();
  });
});

describe('favourites', () => {
  it('takes the first ten marked contacts and then leaves out those without a number', async () => {
    for (let i = 0; i < 11; i++)
      core.addContact({ id: `f${i}`, name: `Fav${String(i).padStart(2, '0')} Silva`, speedDial: String(i), extension: i === 3 ? null : `4${i}` });
    core.addContact({ id: 'plain', name: 'Aaa Plain', extension: '499' });
    show();
    await screen.findByText('Fav00');
    expect(screen.queryByText('Fav03')).toBeNull();
    expect(screen.queryByText('Fav10')).toBeNull();
    expect(screen.queryByText('Aaa')).toBeNull();
    expect(screen.getAllByText(/^Fav\d\d$/)).toHaveLength(9);
  });
});

describe('accessible names', () => {
  it('of the dial and backspace buttons read in the interface language', async () => {
    await act(() => i18n.changeLanguage('es'));
    try {
      const expanded = show();
      expect(await screen.findByRole('button', { name: 'Llamar' })).toBeTruthy();
      expanded.unmount();
      render(
        <TooltipProvider>
          <HomeCompact />
        </TooltipProvider>,
      );
      await userEvent.type(await screen.findByRole('textbox', { name: i18n.t('dialpad.placeholder') }), '20');
      expect(screen.getByRole('button', { name: 'Borrar' })).toBeTruthy();
      expect(document.querySelector('[data-call-button]')?.getAttribute('aria-label')).toBe('Llamar');
    } finally {
      await act(() => i18n.changeLanguage('pt-BR'));
    }
  });
});

describe('voicemail', () => {
  const key = () => document.querySelector<HTMLButtonElement>('[data-voicemail-key]');
  const report = (accountId: string, waiting: boolean, newMessages: number, oldMessages: number) =>
    act(() => core.emit('sip:message_waiting', { accountId, waiting, newMessages, oldMessages, urgentNew: null, urgentOld: null }));
  let stop: () => void;
  beforeEach(() => {
    useVoicemailStore.setState({ byAccount: {} });
    stop = startCallFlows();
  });
  afterEach(() => stop());

  it('lights the key with the new count while messages wait, dials the voicemail number and goes dark when they are read', async () => {
    useAccountsStore.setState((s) => ({ accounts: s.accounts.map((a) => (a.id === 'acc-1' ? { ...a, voicemailNumber: '*97' } : a)) }));
    for (const Screen of [HomeExpanded, HomeCompact]) {
      const view = render(<TooltipProvider><Screen /></TooltipProvider>);
      report('acc-1', false, 0, 0);
      expect(key()?.dataset.voicemailKey).toBe('idle');
      expect(key()?.textContent).toBe('Correio de voz');
      // Another account's messages are not the dialling account's.
      report('acc-2', true, 4, 0);
      expect(key()?.dataset.voicemailKey).toBe('idle');
      report('acc-1', true, 2, 5);
      expect(key()?.dataset.voicemailKey).toBe('waiting');
      expect(key()?.textContent).toBe('2');
      expect(key()?.getAttribute('aria-label')).toBe('2 mensagens de voz novas (5 antigas)');
      report('acc-1', false, 0, 7);
      expect(key()?.dataset.voicemailKey).toBe('idle');
      view.unmount();
    }
    render(<TooltipProvider><HomeExpanded /></TooltipProvider>);
    await userEvent.click(key()!);
    await waitFor(() => expect(core.calls('sip_make_call')).toHaveLength(1));
    expect(core.calls('sip_make_call')[0]).toMatchObject({ accountId: 'acc-1', destination: '*97' });
  });

  it('without a voicemail number the key only shows that messages wait', () => {
    show();
    expect(key()).toBeNull();
    report('acc-1', true, 1, 0);
    expect(key()?.disabled).toBe(true);
    expect(key()?.getAttribute('aria-label')).toBe('1 mensagem de voz nova (0 antigas)');
  });
});

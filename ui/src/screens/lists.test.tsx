import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../test/fakeCore';
import { collectToasts } from '../test/toasts';
import { openAudioDevicePicker } from '../features/calls/flows/devicePicker';
import { devicePickerStore } from '../features/calls/store/devicePickerStore';
import { i18n, initI18n } from '../i18n';
import { DialogHost } from '../components/shared/DialogHost';
import { useAccountsStore } from '../features/accounts/store/accountsStore';
import { useCallStore } from '../features/calls/store/callStore';
import { useLayoutStore } from '../features/settings/store/layoutStore';
import { useProvisioningStore } from '../features/provisioning/store/provisioningStore';
import { useSecurityStore } from '../features/security/store/securityStore';
import { ContactsScreen } from '../features/contacts/screens/ContactsScreen';
import { HistoryScreen } from '../features/history/screens/HistoryScreen';
import { CommandPalette } from './palette/CommandPalette';
import { RecordingsScreen } from '../features/recordings/screens/RecordingsScreen';
import { standInForMeasuring } from '../test/measuring';

let core: FakeCore;
const nowText = () => String(Math.floor(Date.now() / 1000));

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
  standInForMeasuring();
});

const toastTexts = collectToasts();

beforeEach(() => {
  core = new FakeCore().install();
  useProvisioningStore.setState({ features: {} });
  useLayoutStore.setState({ mode: 'expanded' });
  useAccountsStore.setState({ defaultAccountId: 'acc-1' });
  useCallStore.setState({ activeCall: null, dnd: false, registrations: { 'acc-1': 'registered' } });
  useSecurityStore.setState({ pinEnabled: false, requireForHistory: false, isLocked: false });
  core.on('sip_make_call', () => 'call-1');
});

afterEach(() => FakeCore.uninstall());

describe('history', () => {
  it('asks for 100 rows, locks behind the PIN when asked to, and deletes a row without a question', async () => {
    useSecurityStore.setState({ pinEnabled: true, requireForHistory: true });
    core.history = [
      { id: 'h1', direction: 'missed', remoteNumber: '2001', remoteName: 'Ana', startedAt: nowText(), durationSeconds: 0 },
    ] as never;
    render(<HistoryScreen />);
    await screen.findByText('Hoje');
    expect(useSecurityStore.getState().isLocked).toBe(true);
    expect(core.calls('get_call_history')[0]).toEqual({ direction: null, search: null, limit: 100, offset: 0 });
    await userEvent.click(screen.getByRole('button', { name: 'Perdidas' }));
    await waitFor(() => expect(core.calls('get_call_history').at(-1)).toMatchObject({ direction: 'missed', limit: 100 }));
    core.on('delete_call_record', () => null);
    await userEvent.click(screen.getByRole('button', { name: 'Excluir' }));
    await waitFor(() => expect(screen.queryByText('Ana')).toBeNull());
    expect(core.calls('delete_call_record')).toEqual([{ id: 'h1' }]);
  });

  it('names a page of 100 rows with one naming call, unnamed numbers shown as numbers', async () => {
    core.addContact({ id: 'c1', name: 'Ana', extension: '2000' });
    core.addContact({ id: 'c2', name: 'Loja', phone: '(11) 5555-0042' });
    core.history = Array.from({ length: 100 }, (_, i) => ({
      id: `h${i}`,
      direction: 'inbound',
      remoteNumber: String(2000 + (i % 80)),
      remoteName: i === 99 ? 'Dado' : null,
      startedAt: nowText(),
      durationSeconds: 0,
    })) as never;
    core.history[1].remoteNumber = '1155550042';
    render(<HistoryScreen />);
    await waitFor(() => expect(screen.getAllByTestId('history-row')).toHaveLength(100));
    expect(core.calls('get_contact_names')).toHaveLength(1);
    const unnamed = new Set(core.history.filter((h) => !h.remoteName).map((h) => h.remoteNumber));
    expect(new Set(core.calls('get_contact_names')[0].numbers as string[])).toEqual(unnamed);
    expect(core.calls('get_contacts')).toEqual([]);
    const rows = screen.getAllByTestId('history-row');
    expect(rows[0].textContent).toContain('Ana');
    expect(rows[1].textContent).toContain('Loja');
    expect(rows[2].textContent).toContain('2002');
    expect(rows[99].textContent).toContain('Dado');
  });

  it.each([
    ['dias', null],
    ['7 dias', 7],
  ])('a clean-up answer %j keeps %s days', async (answer, days) => {
    core.on('clear_history_before', () => 0);
    render(
      <>
        <DialogHost />
        <HistoryScreen />
      </>,
    );
    await screen.findByText('Sem registros ainda');
    await userEvent.click(screen.getByRole('button', { name: 'Limpar antigos' }));
    const input = await screen.findByDisplayValue('30');
    await userEvent.clear(input);
    await userEvent.type(input, answer);
    await userEvent.click(screen.getByRole('button', { name: 'Confirmar' }));
    if (days === null) {
      await new Promise((r) => setTimeout(r, 50));
      expect(core.calls('clear_history_before')).toEqual([]);
    } else {
      await waitFor(() => expect(core.calls('clear_history_before')).toHaveLength(1));
      const cutoff = Number(core.calls('clear_history_before')[0].timestamp);
      expect(Math.abs(Date.now() / 1000 - days * 86_400 - cutoff)).toBeLessThan(5);
    }
  });
});

describe('contacts', () => {
  it('a favourite toggle saves the whole contact with its mark flipped; no call button without a number', async () => {
    core.addContact({ id: 'c1', name: 'Ana', extension: '2001', email: 'a@x', isProvisioned: true, source: 'provisioned' });
    core.addContact({ id: 'c2', name: 'Sem Número' });
    render(<ContactsScreen />);
    const rows = await screen.findAllByTestId('contact-row');
    expect(within(rows[1]).queryByRole('button', { name: 'Ligar' })).toBeNull();
    expect(within(rows[0]).queryByRole('button', { name: 'Excluir' })).toBeNull();
    await userEvent.click(within(rows[0]).getByTitle('Marcar como favorito'));
    await screen.findByText('Favoritos');
    const [saved] = core.calls('save_contact');
    expect(saved).toMatchObject({ accountId: 'acc-1', contact: { id: 'c1', email: 'a@x', isProvisioned: true, source: 'provisioned', speedDial: '1' } });
  });

  it('the contact form closes on Escape from its fields, saving nothing', async () => {
    render(<ContactsScreen />);
    await userEvent.click((await screen.findAllByRole('button', { name: 'Novo contato' }))[0]);
    await userEvent.type(screen.getByPlaceholderText('Nome *'), 'Bruno');
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByTestId('contact-form')).toBeNull();
    expect(core.calls('save_contact')).toEqual([]);
  });

  it('names its import and export buttons for what each does', async () => {
    render(<ContactsScreen />);
    for (const name of ['Importar CSV', 'Exportar CSV', 'Exportar vCard']) expect(await screen.findByRole('button', { name })).toBeTruthy();
  });

  it('in the compact layout without contacts_edit a row click does nothing and no way to a new contact shows', async () => {
    useLayoutStore.setState({ mode: 'compact' });
    useProvisioningStore.setState({ features: { contacts_edit: false } });
    core.addContact({ id: 'c1', name: 'Ana', extension: '2001' });
    render(<ContactsScreen />);
    await userEvent.click(await screen.findByText('Ana'));
    expect(screen.queryByTestId('contact-form')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Novo contato' })).toBeNull();
  });
});

describe('recordings', () => {
  it('deleting asks first: cancelling keeps the file, confirming removes it', async () => {
    core.on('list_recordings', () => [{ name: 'a.wav', path: '/r/a.wav', sizeBytes: 2048, modifiedAt: 0 }]);
    core.on('delete_recording', () => null);
    render(
      <>
        <DialogHost />
        <RecordingsScreen />
      </>,
    );
    await screen.findByText('— · 2.0 KB');
    await userEvent.click(screen.getByTitle('Excluir'));
    await screen.findByText('Apagar a.wav?');
    await userEvent.click(screen.getByRole('button', { name: 'Cancelar' }));
    expect(core.calls('delete_recording')).toEqual([]);
    await userEvent.click(screen.getByTitle('Excluir'));
    await userEvent.click(await screen.findByRole('button', { name: 'Confirmar' }));
    await waitFor(() => expect(screen.queryByText('a.wav')).toBeNull());
    expect(core.calls('delete_recording')).toEqual([{ path: '/r/a.wav' }]);
  });
});

describe('palette', () => {
  const renderPalette = () =>
    render(
      <MemoryRouter>
        <input aria-label="campo" />
        <Routes>
          <Route path="*" element={<CommandPalette />} />
        </Routes>
      </MemoryRouter>,
    );

  it('opens with mod+K inside an input, loads its lists per opening, and flips do-not-disturb back and forth', async () => {
    core.on('sip_set_dnd', () => null);
    renderPalette();
    await userEvent.click(screen.getByLabelText('campo'));
    for (const expected of [true, false]) {
      await userEvent.keyboard('{Control>}k{/Control}');
      const entry = await screen.findByText(expected ? 'Ativar Não Perturbe' : 'Desativar Não Perturbe');
      await userEvent.click(entry);
      expect(useCallStore.getState().dnd).toBe(expected);
      expect(screen.queryByTestId('command-palette')).toBeNull();
    }
    expect(core.calls('sip_set_dnd')).toEqual([{ enabled: true }, { enabled: false }]);
    expect(core.calls('get_contacts')).toEqual([
      { search: null, limit: 200, offset: 0 },
      { search: null, limit: 200, offset: 0 },
    ]);
    expect(core.calls('get_call_history')).toEqual(Array(2).fill({ direction: null, search: null, limit: 20, offset: 0 }));
  });

  it('offers the registry\'s palette actions in its order, a switch\'s text following its state while open', async () => {
    renderPalette();
    await userEvent.keyboard('{Control>}k{/Control}');
    await screen.findByText('Ativar Não Perturbe');
    const rows = [...document.querySelectorAll('[cmdk-item]')].map((row) => row.textContent);
    expect(rows).toEqual(['Discar', 'Recentes', 'Contatos', 'Gravações', 'Configurações', 'Ativar Não Perturbe', 'Alternar tema claro/escuro']);
    act(() => useCallStore.setState({ dnd: true }));
    expect(await screen.findByText('Desativar Não Perturbe')).toBeTruthy();
  });

  it('opens with its first row highlighted once the lists are in, and again after a keystroke', async () => {
    core.addContact({ id: 'c1', name: 'Ana', extension: '2001' });
    renderPalette();
    await userEvent.keyboard('{Control>}k{/Control}');
    await screen.findByText('Ana');
    const highlighted = () => document.querySelector('[cmdk-item][data-selected="true"]')?.textContent;
    await waitFor(() => expect(highlighted()).toContain('Ana'));
    await userEvent.type(screen.getByPlaceholderText('Buscar contato, número, ação...'), '9');
    await waitFor(() => expect(highlighted()).toContain('Ligar para 9'));
  });

  it('does nothing while the PIN lock shows', async () => {
    useSecurityStore.setState({ isLocked: true });
    renderPalette();
    await userEvent.keyboard('{Control>}k{/Control}');
    expect(screen.queryByTestId('command-palette')).toBeNull();
    expect(core.calls('get_contacts')).toEqual([]);
  });

  it('shows a contact with the initials its picture has everywhere else', async () => {
    core.addContact({ id: 'c1', name: 'maria da silva', extension: '2001' });
    renderPalette();
    await userEvent.keyboard('{Control>}k{/Control}');
    const entry = (await screen.findByText('maria da silva')).closest('[cmdk-item]')!;
    expect(entry.textContent).toContain('MS');
  });

  it('stays shut while the device picker asks, and opens once it has its answer', async () => {
    const asked = openAudioDevicePicker(['input'], []);
    renderPalette();
    await userEvent.keyboard('{Control>}k{/Control}');
    expect(screen.queryByTestId('command-palette')).toBeNull();
    act(() => devicePickerStore.getState().request!.answer(null));
    await asked;
    await userEvent.keyboard('{Control>}k{/Control}');
    expect(await screen.findByTestId('command-palette')).toBeTruthy();
  });

  it('a dial with no account to call from says so and places nothing', async () => {
    useAccountsStore.setState({ accounts: [], defaultAccountId: null });
    renderPalette();
    await userEvent.keyboard('{Control>}k{/Control}');
    await userEvent.type(await screen.findByPlaceholderText('Buscar contato, número, ação...'), '123');
    await screen.findByText('123');
    await act(async () => {
      await userEvent.keyboard('{Enter}');
    });
    await waitFor(() =>
      expect(toastTexts()).toContainEqual({ text: 'Nenhuma conta para discar. Adicione uma conta em Configurações.', kind: 'error' }),
    );
    expect(core.calls('sip_make_call')).toEqual([]);
  });

  it('dials a typed number on the default account and closes', async () => {
    renderPalette();
    await userEvent.keyboard('{Control>}k{/Control}');
    await userEvent.type(await screen.findByPlaceholderText('Buscar contato, número, ação...'), '123');
    await screen.findByText('123');
    await act(async () => {
      await userEvent.keyboard('{Enter}');
    });
    await waitFor(() => expect(core.calls('sip_make_call')).toHaveLength(1));
    expect(core.calls('sip_make_call')[0]).toMatchObject({ accountId: 'acc-1', destination: '123' });
    expect(screen.queryByTestId('command-palette')).toBeNull();
  });
});

import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from './i18n';
import { Root } from './Root';
import { toast } from './lib/toast';
import { ToastHost } from './components/ToastHost';
import { ErrorBoundary } from './components/ErrorBoundary';
import { telemetryService } from './features/settings/api/telemetryService';
import { useAccountsStore } from './features/accounts/store/accountsStore';
import { useAgentStore } from './features/agent/store/agentStore';
import { useAutoAnswerStore } from './features/calls/store/autoAnswerStore';
import { useCallStore } from './features/calls/store/callStore';
import { useLayoutStore } from './features/settings/store/layoutStore';
import { useProvisioningStore } from './features/provisioning/store/provisioningStore';
import { useThemeStore } from './features/settings/store/themeStore';
import { FakeCore } from './test/fakeCore';

let core: FakeCore;

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});

beforeEach(() => {
  core = new FakeCore().install();
  // The accounts load once the engine has started.
  core.on('sip_initialize', () => null);
  window.location.hash = '#/';
  useLayoutStore.setState({ mode: 'expanded', loaded: false });
  useThemeStore.setState({ theme: 'dark', loaded: false });
  useAutoAnswerStore.setState({ loaded: false, enabled: false, lockedEnabled: false });
  useProvisioningStore.setState({ features: {}, managedSettings: {} });
  useAccountsStore.setState({ accounts: [], defaultAccountId: null, loaded: false });
  useAgentStore.getState().applySessionEnded();
  useCallStore.setState({ activeCall: null, callMinimized: false, dnd: false });
});
afterEach(async () => {
  vi.useRealTimers();
  // Start-up work still under way finishes against this test's core.
  await new Promise((resolve) => setTimeout(resolve, 50));
  FakeCore.uninstall();
});

async function renderPage() {
  const page = render(<Root />);
  await screen.findByRole('navigation');
  return page;
}

const navLabels = (nav: HTMLElement) =>
  within(nav)
    .getAllByRole('link')
    .map((a) => a.getAttribute('aria-label') ?? a.textContent);

describe('the frame', () => {
  it('draws the expanded layout with its rail, page header and footer version', async () => {
    await renderPage();
    expect(document.querySelector('[data-layout="expanded"]')).not.toBeNull();
    expect(navLabels(document.querySelector<HTMLElement>('[data-nav="rail"]')!)).toEqual([
      'Discar',
      'Recentes',
      'Contatos',
      'Agente',
      'Gravações',
      'Configurações',
    ]);
    expect(screen.getByRole('heading', { name: 'Discar' })).toBeTruthy();
    expect(await screen.findByText('Orlentic 0.9.6')).toBeTruthy();
    await waitFor(() => expect(document.documentElement.classList.contains('dark')).toBe(true));
  });

  it('draws the compact layout from the stored mode, light theme without the dark class', async () => {
    core.settings.set('layout.mode', '"compact"');
    core.settings.set('app.theme', '"light"');
    await renderPage();
    expect(document.querySelector('[data-layout="compact"]')).not.toBeNull();
    expect(navLabels(document.querySelector<HTMLElement>('[data-nav="bottom"]')!)).toEqual([
      'Teclado',
      'Histórico',
      'Contatos',
      'Agente',
      'Gravações',
      'Config',
    ]);
    await waitFor(() => expect(document.documentElement.classList.contains('dark')).toBe(false));
  });

  it.each([
    ['dialpad_only', { dialpad_only: true }, ['Discar']],
    ['no settings access', { settings_access: false }, ['Discar', 'Recentes', 'Contatos', 'Agente', 'Gravações']],
  ])('filters the navigation: %s, the route stays reachable', { timeout: 40_000 }, async (_name, features, labels) => {
    core.on('provisioning_get_state', () => ({
      hasConfig: true, managed: false, url: null, lastSyncAt: null, syncIntervalMinutes: null,
      features, config: null, managedSettings: {},
    }));
    await renderPage();
    await waitFor(() => expect(navLabels(document.querySelector<HTMLElement>('[data-nav="rail"]')!)).toEqual(labels));
    act(() => {
      window.location.hash = '#/settings';
    });
    // The settings screen loads with its first visit; its first import in the
    // test runner can take seconds on a busy machine, more than the usual bound.
    expect(await screen.findByRole('heading', { name: 'Configurações' }, { timeout: 15000 })).toBeTruthy();
    await waitFor(() => expect(document.querySelector('[data-view="settings"]')).not.toBeNull(), { timeout: 15000 });
  });

  it('sends an unknown route to the root, replacing its history entry', async () => {
    window.location.hash = '#/nope';
    const before = window.history.length;
    await renderPage();
    await waitFor(() => expect(window.location.hash).toBe('#/'));
    expect(window.history.length).toBe(before);
  });

  it('shows the compact account selector only for two register-on-start accounts and no agent session', async () => {
    core.settings.set('layout.mode', '"compact"');
    core.addAccount({ id: 'a', displayName: 'Desk', registerOnStart: true });
    core.addAccount({ id: 'b', displayName: '<img src=x onerror=alert(1)>', registerOnStart: true });
    await renderPage();
    const selector = await screen.findByRole('combobox');
    expect(within(selector).getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(document.querySelector('img[src="x"]')).toBeNull();
    act(() => useAgentStore.getState().applySessionStarted({ server: 's', login: 'ana', ramal: '2001', nome: null, empresa: null }));
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(screen.getByText(/Ramal 2001/)).toBeTruthy();
  });

  it('the do-not-disturb button flips the store and tells the core', async () => {
    await renderPage();
    act(() => screen.getByRole('button', { name: 'Não perturbe' }).click());
    expect(useCallStore.getState().dnd).toBe(true);
    await waitFor(() => expect(core.calls('sip_set_dnd')).toEqual([{ enabled: true }]));
    expect(screen.getByText('DND')).toBeTruthy();
  });

  it('loads the pause reasons when an agent session begins', async () => {
    core.on('agent_list_pausas', () => [{ uuid: 'p1', descricao: 'Almoço' }]);
    await renderPage();
    act(() => useAgentStore.getState().applySessionStarted({ server: 's', login: 'ana', ramal: '2001', nome: 'Ana Lima', empresa: null }));
    await waitFor(() => expect(core.calls('agent_list_pausas')).toHaveLength(1));
    expect(useAgentStore.getState().pausas).toEqual([{ uuid: 'p1', descricao: 'Almoço' }]);
    expect(document.querySelector('[data-identity]')?.textContent).toContain('AL');
  });

  it('a page on #/floating draws only the floating view and starts nothing of the main window', async () => {
    window.location.hash = '#/floating';
    core.settings.set('app.theme', '"light"');
    render(<Root />);
    await waitFor(() => expect(useThemeStore.getState().loaded).toBe(true));
    expect(document.querySelector('[data-view="floating"]')).not.toBeNull();
    // Only its theme and its own window's operations and messages.
    expect(core.names().filter((n) => n !== 'get_setting' && !n.startsWith('plugin:'))).toEqual([]);
    expect(core.listenerCount('agent:session-started')).toBe(0);
  });
});

describe('quitting from the window', () => {
  const quits = () => core.calls('plugin:process|exit');
  beforeEach(() => {
    core.on('plugin:process|exit', () => null);
  });

  it.each([
    ['its quit button', () => screen.getByRole('button', { name: 'Sair' }).click()],
    ['a close of the window handed over by the core', () => core.emit('window:close-requested', null)],
  ])('with no call, %s ends the program at once', async (_way, act_) => {
    await renderPage();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Sair' })).toBeTruthy());
    act(act_);
    await waitFor(() => expect(quits()).toEqual([{ code: 0 }]));
  });

  it('with a call on the line, asks first: cancel keeps the program, confirm ends it', async () => {
    await renderPage();
    act(() =>
      useCallStore.getState().setActiveCall({ id: 'c1', remoteNumber: '1001', state: 'active', startedAt: Date.now(), muted: false }),
    );
    const quit = async () => {
      act(() => core.emit('window:close-requested', null));
      return screen.findByRole('dialog', { name: 'Encerrar a chamada e sair?' });
    };
    await userEvent.click(within(await quit()).getByRole('button', { name: 'Cancelar' }));
    expect(quits()).toEqual([]);
    const dialog = await quit();
    // A second close while the question is open asks nothing more.
    act(() => core.emit('window:close-requested', null));
    expect(screen.getAllByRole('dialog', { name: 'Encerrar a chamada e sair?' })).toHaveLength(1);
    await userEvent.click(within(dialog).getByRole('button', { name: 'Confirmar' }));
    await waitFor(() => expect(quits()).toEqual([{ code: 0 }]));
  });
});

describe('the whole page against the core', () => {
  it('starts up to the home screen with its account registered; a number dialled with the saved microphone gone asks for one, then shows its call', async () => {
    core.addAccount({ id: 'a1', displayName: 'Mesa', sipUser: 'alice', registerOnStart: true, isDefault: true });
    core.on('sip_register', (a) => {
      const { id } = a.account as { id: string };
      setTimeout(() => core.emit('sip:registration_state', { accountId: id, state: 'registered' }), 0);
      return null;
    });
    core.on('audio_get_devices', () => [
      { id: 0, name: 'Headset', inputCount: 1, outputCount: 0, defaultSamplesPerSec: 48000 },
      { id: 1, name: 'Speakers', inputCount: 0, outputCount: 2, defaultSamplesPerSec: 48000 },
    ]);
    core.on('audio_set_input_device', () => null).on('audio_set_output_device', () => null);
    core.on('sip_make_call', () => {
      setTimeout(() => core.emit('sip:call_state_changed', { callId: 'out-1', state: 'active' }), 0);
      return 'out-1';
    });
    core.settings.set('tel.enabled', 'false');
    core.settings.set('audio.input', '"USB que saiu"');
    await renderPage();
    expect(document.querySelector('[data-view="home-expanded"]')).not.toBeNull();
    await waitFor(() => expect(core.calls('sip_register')).toHaveLength(1));
    await waitFor(() => expect(useCallStore.getState().registrations.a1).toBe('registered'));

    const field = screen.getByPlaceholderText('Buscar contato ou discar número');
    await userEvent.type(field, '2001{Enter}');
    const picker = await screen.findByRole('dialog', { name: 'Selecione um dispositivo de áudio' }, { timeout: 10000 });
    expect(core.calls('sip_make_call')).toEqual([]);
    await userEvent.click(within(picker).getByRole('button', { name: 'Usar e ligar' }));
    await waitFor(() => expect(core.calls('sip_make_call')).toEqual([{ accountId: 'a1', destination: '2001', remoteName: null }]));
    const view = await screen.findByText((_, el) => el?.getAttribute('data-call-state') === 'active', undefined, { timeout: 10000 });
    expect(within(view).getByText('2001', { selector: '[data-remote]' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Desligar (Esc)' })).toBeTruthy();
    expect(core.settings.get('audio.input')).toBe('"Headset"');
  });
});

describe('toasts', () => {
  it('two toasts of one millisecond both show and both leave after 3 s', () => {
    vi.useFakeTimers({ now: 1000 });
    const errors = vi.spyOn(console, 'error');
    render(<ToastHost />);
    act(() => {
      toast('primeira', 'success');
      toast('segunda', 'error');
    });
    expect(screen.getByText('primeira')).toBeTruthy();
    expect(screen.getByText('segunda')).toBeTruthy();
    act(() => vi.advanceTimersByTime(2999));
    expect(screen.getAllByText(/primeira|segunda/)).toHaveLength(2);
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText(/primeira|segunda/)).toBeNull();
    expect(errors).not.toHaveBeenCalled();
  });

  it('a toast before a host is mounted does nothing', () => {
    toast('ninguém');
    render(<ToastHost />);
    expect(screen.queryByText('ninguém')).toBeNull();
  });
});

describe('the error boundary', () => {
  function Broken(): never {
    throw new TypeError('nome.split is not a function');
  }

  it('replaces the window with the Portuguese card and reports the failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    telemetryService.isActive = true;
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByText('Algo deu errado')).toBeTruthy();
    expect(screen.getByText(/O app encontrou um erro inesperado/)).toBeTruthy();
    expect(screen.getByText('TypeError: nome.split is not a function')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Recarregar' })).toBeTruthy();
    telemetryService.isActive = false;
    await waitFor(() => expect(core.calls('plugin:analytics|track_event')).toHaveLength(1));
    const { event, props } = core.calls('plugin:analytics|track_event')[0] as { event: string; props: Record<string, string> };
    expect(event).toBe('render_error');
    expect(props.error_name).toBe('TypeError');
    expect(props.error_message).toBe('nome.split is not a function');
    expect(props.component_stack.split('\n').length).toBeLessThanOrEqual(4);
  });

  it('copies the details and says so for 2 s', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const writeText = vi.fn((_text: string) => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    vi.useFakeTimers();
    await act(async () => screen.getByRole('button', { name: 'Copiar detalhes' }).click());
    expect(writeText.mock.calls[0][0]).toMatch(/^TypeError\nnome\.split is not a function\nTypeError: nome/);
    expect(screen.getByRole('button', { name: 'Copiado' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getByRole('button', { name: 'Copiar detalhes' })).toBeTruthy();
  });
});

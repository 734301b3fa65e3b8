import { Profiler, type ReactNode } from 'react';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../../i18n';
import { useCallStore } from '../store/callStore';
import { useQueuedCallsStore } from '../store/queuedCallsStore';
import { useAccountsStore } from '../../accounts/store/accountsStore';
import { FakeCore } from '../../../test/fakeCore';
import type { CallState, CommandName } from '../../../bridge/commands';
import { collectToasts } from '../../../test/toasts';
import { useProvisioningStore } from '../../provisioning/store/provisioningStore';
import { TooltipProvider } from '../../../components/shared/Tooltip';
import { CallInfoBlock } from './CallInfoBlock';
import { CallScreen } from './CallScreen';
import { CallPanel } from './CallPanel';
import { GlobalShortcuts } from '../../../screens/shortcuts/GlobalShortcuts';
import { MemoryRouter } from 'react-router';

const toastTexts = collectToasts();

let core: FakeCore;
beforeEach(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
  core = new FakeCore().install();
  core.on('sip_get_stream_stats', () => {
    throw 'no media';
  });
  useCallStore.setState({ activeCall: null, waitingCall: null, transferContext: null, callMinimized: false });
});

const call = (state: CallState) =>
  useCallStore.getState().setActiveCall({ id: 'c1', remoteNumber: '1001', state, startedAt: Date.now(), muted: false });

const show = () =>
  render(
    <TooltipProvider>
      <CallScreen />
    </TooltipProvider>,
  );

it('an incoming call offers only answer and reject', () => {
  call('incoming');
  show();
  expect(screen.getByRole('button', { name: 'Atender' })).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Rejeitar' })).toBeTruthy();
  expect(document.querySelector('[data-controls]')).toBeNull();
  expect(document.querySelector('[data-quality-badge]')).toBeNull();
  expect(screen.queryByRole('button', { name: 'Minimizar chamada' })).toBeNull();
});

it('an answered call leaves the ringing view for the call\'s own, the camera asked while it rang', async () => {
  useProvisioningStore.setState({ features: { video: true } });
  core.on('video_get_cameras', () => [{ id: 'cam0' }] as never[]);
  call('incoming');
  show();
  await act(async () => {});
  expect(core.calls('video_get_cameras')).toHaveLength(1);
  act(() => useCallStore.getState().updateCall({ state: 'active' }));
  expect(screen.queryByRole('button', { name: 'Atender' })).toBeNull();
  expect(screen.getByRole('button', { name: 'Desligar (Esc)' })).toBeTruthy();
  expect(screen.getByText('Vídeo')).toBeTruthy();
  expect(core.calls('video_get_cameras')).toHaveLength(1);
  useProvisioningStore.setState({ features: {} });
});

it('an incoming call its PBX asked to be answered says when, in the interface language', async () => {
  useCallStore.getState().setActiveCall({ id: 'c1', remoteNumber: '1001', state: 'incoming', startedAt: 1, muted: false, answerAfterSeconds: 3 });
  show();
  expect(screen.getByText('Atendimento automático em 3 s, a pedido do PBX')).toBeTruthy();
  await act(() => i18n.changeLanguage('en'));
  expect(screen.getByText('Answers automatically in 3 s, as the PBX asks')).toBeTruthy();
  await act(() => i18n.changeLanguage('es'));
  expect(screen.getByText('Respuesta automática en 3 s, a petición de la PBX')).toBeTruthy();
  await act(() => i18n.changeLanguage('pt-BR'));
  act(() => useCallStore.getState().updateCall({ id: 'c1', state: 'active' }));
  expect(document.querySelector('[data-answer-note]')).toBeNull();

  act(() => useCallStore.getState().setActiveCall({ id: 'c2', remoteNumber: '1002', state: 'incoming', startedAt: 1, muted: false, answerAfterSeconds: 0 }));
  expect(screen.getByText('Atendimento automático, a pedido do PBX')).toBeTruthy();
  act(() => useCallStore.getState().setActiveCall({ id: 'c3', remoteNumber: '1003', state: 'incoming', startedAt: 1, muted: false }));
  expect(document.querySelector('[data-answer-note]')).toBeNull();
});

it('mute shows at once; hold reads "Em espera" only after the engine reports it', async () => {
  core.on('sip_mute_call', () => null).on('sip_hold_call', () => null);
  call('active');
  show();
  await userEvent.click(screen.getByText('Mudo').previousElementSibling as HTMLElement);
  expect(screen.getByText('Ativar')).toBeTruthy();
  expect(core.calls('sip_mute_call')).toEqual([{ callId: 'c1', mute: true }]);
  await userEvent.click(screen.getByText('Espera').previousElementSibling as HTMLElement);
  expect(core.calls('sip_hold_call')).toHaveLength(1);
  expect(screen.queryByText('Em espera')).toBeNull();
  act(() => useCallStore.getState().updateCall({ id: 'c1', state: 'held' }));
  expect(screen.getByText('Em espera')).toBeTruthy();
  expect(screen.getByText('Retomar')).toBeTruthy();
});

it('level events never render the call view', () => {
  call('active');
  let renders = 0;
  render(
    <TooltipProvider>
      <Profiler id="call" onRender={() => renders++}>
        <CallScreen />
      </Profiler>
    </TooltipProvider>,
  );
  const before = renders;
  act(() => {
    for (let i = 0; i < 60; i++) core.emit('sip:audio_level', { callId: 'c1', outgoing: 200, incoming: 100 });
  });
  expect(renders).toBe(before);
});

it.each([
  ['optional', 'TLS', 'SRTP Opcional'],
  ['mandatory', 'TLS', 'SRTP Obrigatório'],
  ['disabled', 'UDP', 'Desabilitado'],
] as const)('the information column shows the account SRTP mode %s', async (srtpMode, transport, text) => {
  core.on('sip_get_call_info', () => ({ codec: 'opus', clockRate: 48000, transport: 'udp' }));
  const account = core.addAccount({ id: 'a1', srtpMode, transport });
  call('active');
  render(<CallInfoBlock call={useCallStore.getState().activeCall!} accounts={[account]} defaultAccountId="a1" />);
  const row = (label: string) => screen.getByText(label).nextElementSibling?.textContent;
  expect(row('Criptografia')).toBe(text);
  expect(row('Transporte')).toBe(transport);
  expect(await screen.findByText('opus 48 kHz')).toBeTruthy();
});

it('shows video only with a camera path, and a refused switch stays off with the refusal shown', async () => {
  useProvisioningStore.setState({ features: { video: true } });
  core.on('video_get_cameras', () => []);
  call('active');
  const view = show();
  await act(async () => {});
  expect(screen.queryByText('Vídeo')).toBeNull();
  view.unmount();
  // This build's core has no camera to list; the page still offers video for one that does.
  core.on('video_get_cameras', () => [{ id: 'cam0' }] as never[]);
  core.fail('sip_video_enable', 'invalid argument: Video not available');
  show();
  await screen.findByText('Vídeo');
  await userEvent.click(screen.getByText('Vídeo').previousElementSibling as HTMLElement);
  expect(core.calls('sip_video_enable')).toEqual([{ callId: 'c1' }]);
  expect(screen.queryByText('Sem vídeo')).toBeNull();
  expect(toastTexts()).toContainEqual({ text: 'Vídeo indisponível: Valor inválido: Video not available', kind: 'error' });
  useProvisioningStore.setState({ features: {} });
});

it('the banner of a held call offers resume and hang-up, and waits while a consultation parks it', async () => {
  call('active');
  useCallStore.getState().setWaitingCall({ id: 'c0', remoteNumber: '2002', state: 'held', startedAt: 1, muted: false });
  const view = show();
  const banner = () => document.querySelector('[data-waiting-banner]') as HTMLElement;
  expect(banner().getAttribute('data-waiting-banner')).toBe('held');
  expect(banner().textContent).toContain('Chamada em espera');
  expect(screen.getByRole('button', { name: 'Retomar' })).toHaveProperty('disabled', false);
  expect(screen.getByRole('button', { name: 'Desligar a chamada em espera' })).toBeTruthy();
  act(() => useCallStore.getState().setTransferContext({ originalCallId: 'c0', consultationCallId: 'c1' }));
  expect(screen.getByRole('button', { name: 'Retomar' })).toHaveProperty('disabled', true);
  expect(banner().textContent).toContain('Conclua ou cancele a consulta para atender');
  view.unmount();
});

it('calls queued behind the waiting one are listed under its banner, each with its own end', async () => {
  core.on('sip_hangup_call', () => null);
  call('active');
  useCallStore.getState().setWaitingCall({ id: 'c0', remoteNumber: '2002', state: 'held', startedAt: 1, muted: false });
  useQueuedCallsStore.setState({
    calls: [{ id: 'c3', remoteNumber: '3003', remoteName: 'Carla', state: 'incoming', startedAt: 2, muted: false }],
  });
  const view = show();
  const row = document.querySelector('[data-queued-call="ringing"]') as HTMLElement;
  expect(row.textContent).toContain('Carla');
  await userEvent.click(within(row).getByRole('button', { name: 'Rejeitar' }));
  expect(core.calls('sip_hangup_call')).toEqual([{ callId: 'c3' }]);
  expect(document.querySelector('[data-queued-call]')).toBeNull();
  view.unmount();
});

describe('every refused action of the call screen shows the core\'s text, in the user\'s language', () => {
  const control = (id: string) => document.querySelector(`[data-control="${id}"] button`) as HTMLElement;
  async function transferTo(mode: 'Cega' | 'Assistida' | null) {
    await userEvent.click(control('transfer'));
    if (mode) await userEvent.click(screen.getByRole('radio', { name: mode }));
    await userEvent.type(document.querySelector('[data-panel="transfer"] input') as HTMLElement, '3000{Enter}');
  }
  function consulting() {
    useCallStore.getState().setWaitingCall({ id: 'c0', remoteNumber: '2002', state: 'held', startedAt: 1, muted: false });
    useCallStore.getState().setTransferContext({ originalCallId: 'c0', consultationCallId: 'c1' });
  }
  it.each<[string, CallState, CommandName, () => Promise<void>, string]>([
    ['answer', 'incoming', 'sip_answer_call', () => userEvent.click(screen.getByRole('button', { name: 'Atender' })), 'Não foi possível atender: Chamada c1 não encontrada'],
    ['reject', 'incoming', 'sip_hangup_call', () => userEvent.click(screen.getByRole('button', { name: 'Rejeitar' })), 'Erro: Chamada c1 não encontrada'],
    ['hang up', 'active', 'sip_hangup_call', () => userEvent.click(screen.getByRole('button', { name: 'Desligar (Esc)' })), 'Erro: Chamada c1 não encontrada'],
    ['blind transfer', 'active', 'sip_transfer_call', () => transferTo(null), 'Erro: Chamada c1 não encontrada'],
    ['attended transfer', 'active', 'sip_hold_call', () => transferTo('Assistida'), 'Erro: Chamada c1 não encontrada'],
    ['cancel the consultation', 'active', 'sip_unhold_call', async () => {
      consulting();
      await userEvent.click(await screen.findByRole('button', { name: 'Cancelar consulta' }));
    }, 'Erro: Chamada c1 não encontrada'],
    ['complete the transfer', 'active', 'sip_attended_transfer', async () => {
      consulting();
      await userEvent.click(await screen.findByRole('button', { name: 'Completar transferência' }));
    }, 'Erro: Chamada c1 não encontrada'],
    ['hold', 'active', 'sip_hold_call', () => userEvent.click(control('hold')), 'Erro: Chamada c1 não encontrada'],
    ['a key of the keypad', 'active', 'sip_send_dtmf', async () => {
      await userEvent.click(control('keypad'));
      await userEvent.click(document.querySelector('[data-panel="keypad"] [data-key="5"]') as HTMLElement);
    }, 'Erro: Chamada c1 não encontrada'],
  ])('%s', async (_what, state, command, run, text) => {
    useAccountsStore.setState({ defaultAccountId: 'a1' });
    for (const name of ['sip_answer_call', 'sip_hangup_call', 'sip_transfer_call', 'sip_hold_call', 'sip_unhold_call', 'sip_attended_transfer', 'sip_send_dtmf'] as const)
      core.on(name, () => null);
    core.fail(command, 'call c1 not found');
    call(state);
    const view = show();
    await run();
    await vi.waitFor(() => expect(toastTexts()).toContainEqual({ text, kind: 'error' }));
    view.unmount();
  });
});

it('the six round controls are named by their labels', () => {
  call('active');
  show();
  const buttons = [...document.querySelectorAll<HTMLElement>('[data-control] button')];
  expect(buttons).toHaveLength(6);
  for (const button of buttons) {
    const label = button.parentElement!.querySelector('span')!.textContent!;
    expect(screen.getByRole('button', { name: label })).toBe(button);
  }
});

it('a refused transfer keeps the panel with the typed target; a taken one closes it', async () => {
  core.fail('sip_transfer_call', 'destination contains forbidden characters');
  call('active');
  show();
  await userEvent.click(screen.getByRole('button', { name: 'Transferir' }));
  const field = () => document.querySelector<HTMLInputElement>('[data-panel="transfer"] input');
  await userEvent.type(field()!, '30;00{Enter}');
  await vi.waitFor(() =>
    expect(toastTexts()).toContainEqual({ text: 'Erro: O destino contém caracteres proibidos', kind: 'error' }),
  );
  expect(field()!.value).toBe('30;00');
  core.on('sip_transfer_call', () => null);
  await userEvent.clear(field()!);
  await userEvent.type(field()!, '3000{Enter}');
  await vi.waitFor(() => expect(field()).toBeNull());
  expect(core.calls('sip_transfer_call').at(-1)).toEqual({ callId: 'c1', destination: '3000' });
});

describe('Escape on a call', () => {
  const withShortcuts = (view: ReactNode) =>
    render(
      <TooltipProvider>
        <MemoryRouter>
          <GlobalShortcuts />
          {view}
        </MemoryRouter>
      </TooltipProvider>,
    );

  it.each([
    ['compact', 'keypad', () => <CallScreen />],
    ['compact', 'transfer', () => <CallScreen />],
    ['expanded', 'keypad', () => <CallPanel />],
    ['expanded', 'transfer', () => <CallPanel />],
  ] as const)('in the %s layout closes the %s panel first and hangs up only with none open', async (_layout, panel, view) => {
    core.on('sip_hangup_call', () => null);
    call('active');
    withShortcuts(view());
    await userEvent.click(document.querySelector<HTMLElement>(`[data-control="${panel}"] button`)!);
    expect(document.querySelector(`[data-panel="${panel}"]`)).not.toBeNull();
    // With the focus off the panel's field, as after a click elsewhere.
    (document.activeElement as HTMLElement | null)?.blur();
    await userEvent.keyboard('{Escape}');
    expect(document.querySelector(`[data-panel="${panel}"]`)).toBeNull();
    expect(core.calls('sip_hangup_call')).toEqual([]);
    await userEvent.keyboard('{Escape}');
    await vi.waitFor(() => expect(core.calls('sip_hangup_call')).toEqual([{ callId: 'c1' }]));
  });
});

// The floating window's buttons act through the main window's call actions,
// so that the engine's one microphone mute is kept in line with the screen.
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, beforeEach, expect, it } from 'vitest';
import { startCallFlows } from '../start/start';
import { i18n, initI18n } from '../../../i18n';
import { useCallStore } from '../store/callStore';
import { FakeCore } from '../../../test/fakeCore';
import { FloatingCallView } from './FloatingCallView';
import { FloatingWindowBridge } from './FloatingWindowBridge';

let core: FakeCore;
let stop: () => void;
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});

beforeEach(() => {
  core = new FakeCore().install();
  for (const name of ['sip_mute_call', 'sip_hangup_call', 'plugin:window|close'] as const) core.on(name, () => null);
  // The main window is away, so the floating one stays and is fed.
  core.on('plugin:window|get_all_windows', () => ['main', 'floating-call']).on('plugin:window|is_visible', () => false);
  useCallStore.setState(useCallStore.getInitialState(), true);
  stop = startCallFlows();
});

afterEach(() => {
  stop();
  FakeCore.uninstall();
});

async function showCall(callId: string, remoteName: string) {
  core.emit('sip:incoming_call', { callId, remoteNumber: '2000', remoteName, accountId: null, answerAfterSeconds: null });
  await settle();
  core.emit('sip:call_state_changed', { callId, state: 'active' });
  await settle();
}

it('a mute from the floating window is undone in the engine when the next call comes to the screen', async () => {
  render(
    <>
      <FloatingWindowBridge />
      <FloatingCallView />
    </>,
  );
  await showCall('in-1', 'Ana Souza');
  await screen.findByText('Ana Souza');
  await userEvent.click(screen.getByRole('button', { name: 'Silenciar' }));
  await settle();
  expect(useCallStore.getState().activeCall).toMatchObject({ id: 'in-1', muted: true });
  expect(await screen.findByRole('button', { name: 'Ativar' })).toBeTruthy();

  core.emit('sip:call_state_changed', { callId: 'in-1', state: 'ended' });
  await settle();
  await showCall('in-2', 'Bruno Lima');
  expect(useCallStore.getState().activeCall).toMatchObject({ id: 'in-2', muted: false });
  expect(core.calls('sip_mute_call')).toEqual([
    { callId: 'in-1', mute: true },
    { callId: 'in-2', mute: false },
  ]);
});

it('the floating hang-up ends the call through the main window', async () => {
  render(
    <>
      <FloatingWindowBridge />
      <FloatingCallView />
    </>,
  );
  await showCall('in-1', 'Ana Souza');
  await userEvent.click(await screen.findByRole('button', { name: 'Desligar' }));
  await settle();
  expect(core.calls('sip_hangup_call')).toEqual([{ callId: 'in-1' }]);
});

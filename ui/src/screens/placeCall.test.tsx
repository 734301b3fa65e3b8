import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../test/fakeCore';
import { collectToasts } from '../test/toasts';
import { withCallTexts } from '../test/callTexts';
import { useCallStore } from '../features/calls/store/callStore';
import { AudioDevicePicker } from '../features/calls/components/AudioDevicePicker';
import { Overlays } from '../Overlays';
import { MemoryRouter } from 'react-router';
import { useAccountsStore } from '../features/accounts/store/accountsStore';
import { consultTransferTarget } from '../features/calls/flows/actions';
import { addConferenceParty } from '../features/calls/flows/conference';
import { placeCall } from '../features/calls/flows/placeCall';

withCallTexts();
const toastTexts = collectToasts();

const NO_DEVICE =
  'Nenhum dispositivo de áudio disponível. Verifique se há microfone e alto-falante conectados e ativos antes de discar.';

const device = (id: number, name: string, inputCount: number, outputCount: number) => ({
  id,
  name,
  inputCount,
  outputCount,
  defaultSamplesPerSec: 48000,
});
const HEADSET = device(0, 'Headset', 1, 1);
const SPEAKERS = device(1, 'Speakers', 0, 2);

let core: FakeCore;
const dial = (destination = '1001') => placeCall(destination);

beforeEach(() => {
  core = new FakeCore().install();
  core.on('audio_get_devices', () => [HEADSET, SPEAKERS]);
  core.on('sip_make_call', () => 'out-1');
  core.on('audio_set_input_device', () => null).on('audio_set_output_device', () => null);
  useCallStore.setState({ ...useCallStore.getInitialState(), registrations: { a1: 'registered' } }, true);
  useAccountsStore.setState({ defaultAccountId: 'a1' });
});

afterEach(() => {
  cleanup();
  FakeCore.uninstall();
});

describe('placeCall', () => {
  it.each([
    ['no device at all', []],
    ['no microphone', [SPEAKERS]],
  ])('with %s shows the no-device toast and does not dial', async (_what, devices) => {
    core.on('audio_get_devices', () => devices);
    expect(await dial()).toBe(false);
    expect(toastTexts()).toEqual([{ text: NO_DEVICE, kind: 'error' }]);
    expect(core.calls('sip_make_call')).toEqual([]);
  });

  it('leaves opening the stored devices to the core, and dials', async () => {
    core.settings.set('audio.input', '"Headset"');
    core.settings.set('audio.output', '"Speakers"');
    expect(await dial()).toBe(true);
    expect(core.calls('audio_apply_devices')).toHaveLength(1);
    expect(core.names()).not.toContain('audio_set_input_device');
    expect(core.names()).not.toContain('audio_set_output_device');
    expect(useCallStore.getState().activeCall).toMatchObject({ id: 'out-1', state: 'calling' });
  });

  it('with default choices selects nothing and never asks', async () => {
    core.settings.set('audio.input', '"default"');
    expect(await dial()).toBe(true);
    expect(core.names()).not.toContain('audio_set_input_device');
    expect(core.names()).not.toContain('audio_set_output_device');
  });

  it('dials without checks when the device list cannot be read', async () => {
    core.fail('audio_get_devices', 'engine not initialized');
    expect(await dial()).toBe(true);
  });

  it.each([
    ['pjsua returned error 420006', NO_DEVICE],
    ['pjsua returned error 171039', 'Não foi possível discar: Erro da pilha SIP (171039)'],
    ['account a1 not found', 'Não foi possível discar: Conta a1 não encontrada'],
  ])('a refused dial (%s) shows %j', async (error, text) => {
    core.fail('sip_make_call', error);
    expect(await dial()).toBe(false);
    expect(toastTexts()).toEqual([{ text, kind: 'error' }]);
  });

  it('asks only for the missing microphone and stores only that choice', async () => {
    core.settings.set('audio.input', '"Old USB Mic"');
    core.settings.set('audio.output', '"Speakers"');
    render(<AudioDevicePicker />);
    const dialled = dial();
    await screen.findByText('Selecione um dispositivo de áudio');
    expect(screen.getByText('Microfone')).toBeTruthy();
    expect(screen.queryByText('Alto-falante')).toBeNull();
    await userEvent.click(screen.getByText('Usar e ligar'));
    expect(await dialled).toBe(true);
    // Storing the choice is what makes the core open it.
    expect(core.calls('set_setting')).toEqual([{ key: 'audio.input', value: '"Headset"' }]);
    expect(core.names()).not.toContain('audio_set_input_device');
    expect(screen.queryByText('Selecione um dispositivo de áudio')).toBeNull();
  });

  it('cancelling the picker, or clicking beside it, dials nothing and says nothing', async () => {
    core.settings.set('audio.output', '"Gone"');
    render(<AudioDevicePicker />);
    const first = dial();
    await userEvent.click(await screen.findByText('Cancelar'));
    expect(await first).toBe(false);
    const second = dial();
    await userEvent.click(await screen.findByTestId('audio-picker-backdrop'));
    expect(await second).toBe(false);
    expect(core.calls('sip_make_call')).toEqual([]);
    expect(toastTexts()).toEqual([]);
  });

  it('a new request replaces the pending one, whose dial never goes on', async () => {
    core.settings.set('audio.input', '"Gone"');
    render(<AudioDevicePicker />);
    let firstSettled = false;
    void dial().then(() => (firstSettled = true));
    await screen.findByText('Usar e ligar');
    const second = dial('2002');
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    await userEvent.click(screen.getByText('Usar e ligar'));
    expect(await second).toBe(true);
    expect(firstSettled).toBe(false);
    expect(core.calls('sip_make_call').map((a) => a.destination)).toEqual(['2002']);
  });
});

describe('the main window', () => {
  it('shows the picker it mounts, and choosing a device dials', async () => {
    core.settings.set('audio.input', '"Old USB Mic"');
    render(
      <MemoryRouter>
        <Overlays />
      </MemoryRouter>,
    );
    const dialled = dial('2001');
    await screen.findByText('Selecione um dispositivo de áudio');
    await userEvent.click(screen.getByText('Usar e ligar'));
    expect(await dialled).toBe(true);
    expect(core.calls('sip_make_call')).toMatchObject([{ accountId: 'a1', destination: '2001' }]);
  });
});

describe('the dials from within a call', () => {
  const NO_ACCOUNT = 'Nenhuma conta para discar. Adicione uma conta em Configurações.';
  const dials: Array<[string, () => Promise<unknown>]> = [
    ['a consultation', () => consultTransferTarget('3000')],
    ['a conference party', () => addConferenceParty('3000')],
  ];
  beforeEach(() => {
    core.on('sip_hold_call', () => null).on('get_contacts', () => []);
    useCallStore.setState({ activeCall: { id: 'c1', remoteNumber: '2000', state: 'active', startedAt: 0, muted: false } });
  });

  it.each(dials)('%s without an account says so, as a new call does, and dials nothing', async (_what, dialFrom) => {
    useAccountsStore.setState({ defaultAccountId: null });
    await dialFrom();
    expect(toastTexts()).toEqual([{ text: NO_ACCOUNT, kind: 'error' }]);
    expect(core.calls('sip_make_call')).toEqual([]);
  });

  it.each(dials)('%s is dialled from the same account without the new call\'s checks of registration and devices', async (_what, dialFrom) => {
    useCallStore.setState({ registrations: {} });
    core.on('audio_get_devices', () => []);
    await dialFrom();
    expect(core.calls('sip_make_call')).toEqual([expect.objectContaining({ accountId: 'a1', destination: '3000' })]);
    expect(toastTexts()).toEqual([]);
  });
});

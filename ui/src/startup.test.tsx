import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { i18n, initI18n } from './i18n';
import { runSoftkey } from './actions/softkeys';
import { startDndSchedule } from './features/calls/flows/dndSchedule';
import { Lifetime } from './lib/lifetime';
import { AFTER_PAINT_MS } from './features/settings/start/windowStart';
import { startMainWindow } from './startup';
import { collectToasts } from './test/toasts';
import { PinLockScreen } from './features/security/screens/PinLockScreen';
import { GlobalShortcuts } from './screens/shortcuts/GlobalShortcuts';
import type { CommandName } from './bridge/commands';
import { FakeCore } from './test/fakeCore';
import { useAccountsStore } from './features/accounts/store/accountsStore';
import { useCallStore } from './features/calls/store/callStore';
import { useLayoutStore } from './features/settings/store/layoutStore';
import { useSecurityStore } from './features/security/store/securityStore';

const toastTexts = collectToasts();

let core: FakeCore;
const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};
// A test that fails before its own stop must not leave the window running
// into the tests that follow.
const startWindow = () => {
  const stop = startMainWindow();
  onTestFinished(stop);
  return stop;
};
// The engine's start and what follows it wait for the first frame.
const startAndPaint = async () => {
  const stop = startWindow();
  await flush();
  await vi.advanceTimersByTimeAsync(100 + AFTER_PAINT_MS);
  await flush();
  return stop;
};

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});
beforeEach(() => {
  vi.useFakeTimers();
  core = new FakeCore().install();
  for (const name of ['sip_initialize', 'sip_register', 'resubscribe_contact_blfs'] as const) core.on(name, () => null);
  core.on('audio_get_devices', () => []);
  core.on('get_softkeys', () => [
    { id: 1, position: 3, label: 'Site', icon: null, actionType: 'url', actionValue: 'https://example.com', isActive: true },
  ]);
  core.on('plugin:shell|open', () => null);
  useCallStore.setState({ dnd: false, activeCall: null, registrations: {} });
  useAccountsStore.setState({ accounts: [], defaultAccountId: null, loaded: false });
  useSecurityStore.setState({ isLocked: false, pinEnabled: false, autoLockMinutes: 0 });
});
afterEach(() => {
  FakeCore.uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('do-not-disturb schedule', () => {
  it('acts only when its answer changes, so a manual switch stays until the next boundary', async () => {
    core.settings.set('notif.dndStart', '"22:00"');
    core.settings.set('notif.dndEnd', '"07:00"');
    vi.setSystemTime(new Date('2025-03-10T23:30:00'));
    const life = new Lifetime();
    onTestFinished(() => life.stop());
    startDndSchedule(life);
    await flush();
    expect(useCallStore.getState().dnd).toBe(true);
    expect(core.calls('sip_set_dnd')).toEqual([{ enabled: true }]);

    useCallStore.getState().setDnd(false); // by hand at 23:35
    for (const [time, expected] of [
      // Each check runs a minute after the time set: 23:36, 07:00, 21:59, 22:00.
      ['2025-03-10T23:35:00', false],
      ['2025-03-11T06:59:00', false],
      ['2025-03-11T21:58:00', false],
      ['2025-03-11T21:59:00', true],
    ] as const) {
      vi.setSystemTime(new Date(time));
      await vi.advanceTimersByTimeAsync(60_000);
      expect(useCallStore.getState().dnd, time).toBe(expected);
    }
    life.stop();
  });
});

describe('start-up', () => {
  it('registers the register-on-start accounts one after another, then resubscribes the busy lamps', async () => {
    core.addAccount({ id: 'a', registerOnStart: true, isDefault: true });
    core.addAccount({ id: 'x', registerOnStart: false });
    core.addAccount({ id: 'b', registerOnStart: true });
    let releaseFirst!: () => void;
    core.on('sip_register', (args) =>
      (args.account as { id: string }).id === 'a' ? new Promise((r) => (releaseFirst = () => r(null))) : null,
    );
    const stop = await startAndPaint();
    const registered = () => core.calls('sip_register').map((c) => (c.account as { id: string }).id);
    expect(registered()).toEqual(['a']);
    releaseFirst();
    await flush();
    expect(registered()).toEqual(['a', 'b']);
    const order = core.names().filter((n) => n === 'sip_register' || n === 'resubscribe_contact_blfs');
    expect(order).toEqual(['sip_register', 'sip_register', 'resubscribe_contact_blfs']);
    expect(core.calls('resubscribe_contact_blfs')).toEqual([{ defaultAccountId: 'a' }]);
    stop();
  });

  it('hands the engine, once it is up, every value it holds in memory only, with the command its row names', async () => {
    core.settings.set('audio.micVol', '50');
    core.settings.set('audio.spkVol', '"loud"');
    core.settings.set('audio.codecs2', JSON.stringify([{ id: 'pcmu', enabled: true }, { label: 'no id' }, { id: 'gsm', enabled: false }]));
    core.settings.set('int.webhookUrl', '"https://hooks.example.com/x"');
    core.settings.set('int.webhookHeaders', JSON.stringify({ 'X-Key': 'k', 'X-Bad': 1 }));
    for (const name of ['audio_set_mic_level', 'audio_set_speaker_level', 'audio_set_codec_priority', 'set_webhook_config'] as const)
      core.on(name, () => null);
    const stop = await startAndPaint();
    const sent = core.names().filter((n) => n.startsWith('audio_set_') || n === 'set_webhook_config');
    expect(core.names().indexOf('sip_initialize')).toBeLessThan(core.names().indexOf(sent[0]));
    expect(core.calls('audio_set_mic_level')).toEqual([{ level: 0.5 }]);
    expect(core.calls('audio_set_speaker_level')).toEqual([]);
    expect(core.calls('audio_set_codec_priority')).toEqual([
      { codecId: 'pcmu', priority: 255 },
      { codecId: 'gsm', priority: 0 },
    ]);
    expect(core.calls('set_webhook_config')).toEqual([{ url: 'https://hooks.example.com/x', headers: { 'X-Key': 'k' } }]);
    stop();
  });

  it('does not log the agent in again while the core holds a session', async () => {
    const session = { server: 's', login: 'l', ramal: 'r', nome: null, empresa: null };
    core.on('agent_get_status', () => session);
    core.on('agent_get_remembered', () => ({ server: 's', login: 'l', ramal: 'r', rememberPassword: true, autoLogin: true }));
    core.on('agent_login', () => session);
    const stop = await startAndPaint();
    expect(core.calls('agent_get_status')).toHaveLength(1);
    expect(core.calls('agent_get_remembered')).toEqual([]);
    expect(core.calls('agent_login')).toEqual([]);
    stop();
  });

  it('starts the engine and watches the audio devices only once the first frame with the layout is drawn, until it stops', async () => {
    const devices = new EventTarget();
    const watch = vi.spyOn(devices, 'addEventListener');
    vi.stubGlobal('navigator', { ...navigator, mediaDevices: devices });
    let release!: () => void;
    core.on('get_setting', (args) =>
      args.key === 'layout.mode' ? new Promise((r) => (release = () => r(null))) : core.settings.get(String(args.key)) ?? null,
    );
    useLayoutStore.setState({ loaded: false });
    const stop = startWindow();
    await flush();
    await vi.advanceTimersByTimeAsync(1000);
    expect(watch).not.toHaveBeenCalled();
    expect(core.calls('sip_initialize')).toEqual([]);
    expect(core.calls('provisioning_get_state')).toHaveLength(1);
    release();
    await flush();
    await vi.advanceTimersByTimeAsync(100 + AFTER_PAINT_MS);
    expect(watch.mock.calls.map((c) => c[0])).toEqual(['devicechange']);
    expect(core.calls('sip_initialize')).toHaveLength(1);
    const asked = () => core.calls('audio_apply_devices').length;
    const before = asked();
    devices.dispatchEvent(new Event('devicechange'));
    await flush();
    expect(asked()).toBe(before + 1);
    stop();
    devices.dispatchEvent(new Event('devicechange'));
    await flush();
    expect(asked()).toBe(before + 1);
  });
});

describe('softkeys on a call', () => {
  it.each<[string, 'transfer' | 'dtmf', CommandName, Record<string, unknown>]>([
    ['a transfer', 'transfer', 'sip_transfer_call', { callId: 'c1', destination: '3000' }],
    ['sending tones', 'dtmf', 'sip_send_dtmf', { callId: 'c1', digits: '3000' }],
  ])('show the core\'s text when %s is refused', async (_what, actionType, command, args) => {
    useCallStore.setState({ activeCall: { id: 'c1', remoteNumber: '1', state: 'active', startedAt: 0, muted: false } });
    core.fail(command, 'call c1 not found');
    await runSoftkey({ id: 1, position: 1, label: null, icon: null, actionType, actionValue: '3000', isActive: true });
    expect(core.calls(command)).toEqual([args]);
    expect(toastTexts()).toContainEqual({ text: 'Erro: Chamada c1 não encontrada', kind: 'error' });
  });
});

describe('PIN lock', () => {
  it('locks after the idle time, blocks shortcuts and softkeys, and opens with the right PIN', async () => {
    core.pin = '4321';
    core.settings.set('security.auto_lock_minutes', '1');
    core.on('sip_hangup_call', () => null);
    const stop = startWindow();
    await flush();
    render(
      <MemoryRouter>
        <GlobalShortcuts />
        <PinLockScreen />
      </MemoryRouter>,
    );
    useCallStore.setState({ activeCall: { id: 'c1', remoteNumber: '1', state: 'active', startedAt: 0, muted: false } });
    await act(() => vi.advanceTimersByTimeAsync(75_000));
    expect(screen.getByText('Aplicativo bloqueado')).toBeTruthy();

    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'd', ctrlKey: true });
    fireEvent.keyDown(window, { key: 'F3' });
    await flush();
    expect(core.calls('sip_hangup_call')).toEqual([]);
    expect(core.calls('plugin:shell|open')).toEqual([]);
    expect(useCallStore.getState().dnd).toBe(false);

    for (const d of '123456789') fireEvent.keyDown(window, { key: d });
    expect(document.querySelectorAll('[data-filled="true"]').length).toBe(8);
    for (let i = 0; i < 8; i++) fireEvent.keyDown(window, { key: 'Backspace' });
    for (const d of '4321') fireEvent.keyDown(window, { key: d });
    await act(async () => {
      fireEvent.keyDown(window, { key: 'Enter' });
      await flush();
    });
    expect(useSecurityStore.getState().isLocked).toBe(false);
    expect(screen.queryByText('Aplicativo bloqueado')).toBeNull();

    fireEvent.keyDown(window, { key: 'F3' });
    await flush();
    expect(core.calls('plugin:shell|open')).toEqual([{ path: 'https://example.com/' }]);
    stop();
  });

  it('takes a PIN and its Enter typed faster than the screen redraws', async () => {
    core.pin = '4321';
    useSecurityStore.setState({ isLocked: true, pinEnabled: true });
    render(<PinLockScreen />);
    await act(async () => {
      for (const key of ['4', '3', '2', '1', 'Enter']) window.dispatchEvent(new KeyboardEvent('keydown', { key }));
      await flush();
    });
    expect(core.calls('pin_verify')).toEqual([{ pin: '4321' }]);
    expect(useSecurityStore.getState().isLocked).toBe(false);
  });
});

describe('the interface language', () => {
  it('is stored for the core at the start and at each change, as the language shown', async () => {
    core.settings.set('appearance.lang', '"pt-BR"');
    await i18n.changeLanguage('en-US');
    onTestFinished(async () => {
      await i18n.changeLanguage('pt-BR');
    });
    await startAndPaint();
    await flush();
    expect(core.settings.get('appearance.lang')).toBe('"en"');
    await act(() => i18n.changeLanguage('es'));
    await flush();
    expect(core.settings.get('appearance.lang')).toBe('"es"');
  });
});

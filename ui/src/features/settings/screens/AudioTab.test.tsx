import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { i18n, initI18n } from '../../../i18n';
import { resetSettings, loadSettings } from '../api/settings';
import { AudioTab } from './AudioTab';

// Rendering under a loaded machine can take seconds.
vi.setConfig({ testTimeout: 20000 });

let core: FakeCore;
const device = (id: number, name: string, inputCount: number, outputCount: number) =>
  ({ id, name, inputCount, outputCount, defaultSamplesPerSec: 48000 });

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});
beforeEach(() => {
  core = new FakeCore().install();
  core.on('audio_get_devices', () => [device(0, 'Headset', 1, 1), device(3, 'Speakers', 0, 2)])
    .on('audio_set_input_device', () => null).on('audio_set_output_device', () => null)
    .on('audio_set_codec_priority', () => null)
    .on('audio_get_codecs', () => ['opus', 'pcmu', 'pcma', 'g722', 'speex', 'gsm', 'g729', 'l16']);
  resetSettings();
});
afterEach(() => {
  cleanup();
  FakeCore.uninstall();
});

async function show(settings: Record<string, string>) {
  for (const [k, v] of Object.entries(settings)) core.settings.set(k, v);
  await act(() => loadSettings());
  render(<AudioTab />);
  await act(async () => {});
}

// A choice is named by its row and the option it shows.
const choice = (label: string) => screen.getByRole('button', { name: (name) => name.startsWith(`${label}: `) });
async function pick(label: string, option: string) {
  fireEvent.click(choice(label));
  await act(async () => fireEvent.click(screen.getByRole('option', { name: option })));
}

it('turns a stored ring device index into the default, and leaves the engine devices to the core', async () => {
  await show({ 'audio.input': '"Headset"', 'audio.ring': '"12"' });
  expect(core.calls('set_setting')).toEqual([{ key: 'audio.ring', value: '"default"' }]);
  expect(choice('Microfone').textContent).toBe('Headset');
});

it('keeps an unplugged device selected as unavailable; it and the default send nothing, a present one is applied', async () => {
  await show({ 'audio.input': '"USB Mic"' });
  expect(choice('Microfone').textContent).toBe('USB Mic — indisponível');
  await pick('Microfone', 'USB Mic — indisponível');
  await pick('Microfone', 'Padrão');
  expect(core.calls('audio_apply_devices')).toEqual([]);
  await pick('Alto-falante', 'Speakers');
  // The write itself opens what it names and answers how it went.
  expect(core.calls('set_setting').at(-1)).toEqual({ key: 'audio.output', value: '"Speakers"' });
  expect(core.calls('audio_apply_devices')).toEqual([]);
  expect(core.settings.get('audio.output')).toBe('"Speakers"');

  // One the engine could not open is written back to what it was.
  core.on('set_setting', (a) => {
    core.settings.set(a.key, a.value);
    return [{ direction: 'input', state: 'default', name: 'default', deviceId: null },
      { direction: 'output', state: 'missing', name: 'Headset', deviceId: null }];
  });
  await pick('Alto-falante', 'Headset');
  await act(async () => {});
  expect(core.settings.get('audio.output')).toBe('"Speakers"');
  expect(choice('Alto-falante').textContent).toBe('Speakers');
});

it('keeps a device chosen while the stack is down, stored for the next start, and reports no failure', async () => {
  await show({ 'audio.output': '"Speakers"' });
  // The core stores the name and opens nothing: it answers no device result.
  core.on('set_setting', (a) => {
    core.settings.set(a.key, a.value);
    return null;
  });
  await pick('Alto-falante', 'Headset');
  await act(async () => {});
  expect(core.calls('set_setting')).toEqual([{ key: 'audio.output', value: '"Headset"' }]);
  expect(core.settings.get('audio.output')).toBe('"Headset"');
  expect(choice('Alto-falante').textContent).toBe('Headset');
  expect(document.body.textContent).not.toContain(i18n.t('settings.audio.deviceFailed', { error: '' }));
});

it('lists only the codecs the engine reports and sends every priority, top first, when one moves', async () => {
  await show({ 'audio.codecs2': JSON.stringify([{ id: 'opus', label: 'Opus', enabled: true }, { id: 'ilbc', label: 'iLBC', enabled: true }]) });
  expect([...document.querySelectorAll('[data-codec]')].map((e) => e.getAttribute('data-codec'))).toEqual([
    'opus', 'g722', 'pcmu', 'pcma', 'g729', 'gsm', 'speex', 'l16',
  ]);
  fireEvent.click(screen.getByRole('button', { name: 'Speex ↑' }));
  expect(core.calls('audio_set_codec_priority').map((c) => `${c.codecId}:${c.priority}`)).toEqual([
    'opus:255', 'g722:254', 'pcmu:253', 'pcma:252', 'g729:0', 'speex:250', 'gsm:249', 'l16:0',
  ]);
});

it('a move of the microphone slider stores the level and sends it to the engine once', async () => {
  core.on('audio_set_mic_level', () => null);
  await show({});
  fireEvent.change(screen.getByRole('slider', { name: 'Microfone' }), { target: { value: '55' } });
  expect(core.calls('audio_set_mic_level')).toEqual([{ level: 0.55 }]);
  expect(core.calls('set_setting')).toEqual([{ key: 'audio.micVol', value: '55' }]);
});

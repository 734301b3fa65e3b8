import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import type { UpdateInfo, UpdateProgress } from '../../../bridge/commands';
import { FakeCore } from '../../../test/fakeCore';
import { i18n, initI18n } from '../../../i18n';
import { UpdaterSection } from './UpdaterSection';

// Rendering under a loaded machine can take seconds.
vi.setConfig({ testTimeout: 20000 });

let core: FakeCore;
const info = (over: Partial<UpdateInfo>): UpdateInfo => ({
  available: true, version: '0.10.0', current_version: '0.9.6', notes: 'Line one\nLine two', date: null,
  critical: false, min_version: null, channel: 'stable', installable: true, ...over,
});
const progress = (p: UpdateProgress) => act(async () => core.emit('updater:progress', p));
const state = (container: HTMLElement) => container.querySelector('[data-updater]')?.getAttribute('data-updater');

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});
beforeEach(() => {
  core = new FakeCore().install();
  core.on('get_app_info', () => ({ name: 'Orlentic', version: '0.9.6', description: '' }))
    .on('updater_get_channel', () => 'beta')
    .on('updater_install', () => new Promise(() => {}));
});
afterEach(() => {
  cleanup();
  FakeCore.uninstall();
});

it('ignores progress until the install starts, then follows it to installing', async () => {
  core.on('updater_check', () => info({ min_version: '0.10.0' }));
  const { container } = render(<UpdaterSection />);
  await act(async () => {});
  await progress({ phase: 'downloading', downloaded: 5, total: 10 });
  expect(state(container)).toBe('idle');
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Verificar' })));
  expect(state(container)).toBe('found');
  expect(screen.getByText('Crítica')).toBeTruthy();
  expect(container.querySelector('.whitespace-pre-line')?.textContent).toBe('Line one\nLine two');
  await progress({ phase: 'downloading', downloaded: 5, total: 10 });
  expect(state(container)).toBe('found');
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Instalar e reiniciar' })));
  expect(state(container)).toBe('downloading');
  expect(screen.getByText('0%')).toBeTruthy();
  await progress({ phase: 'started', total: 400 });
  await progress({ phase: 'downloading', downloaded: 399, total: 400 });
  expect(screen.getByText('99%')).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Verificar' })).toHaveProperty('disabled', true);
  await progress({ phase: 'finished' });
  expect(state(container)).toBe('installing');
});

it('shows up to date, and a refused check as the error with its text', async () => {
  core.on('updater_check', () => info({ available: false, current_version: '0.9.7' }));
  render(<UpdaterSection />);
  await act(async () => {});
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Verificar' })));
  expect(screen.getByText('Você está na versão mais recente.')).toBeTruthy();
  expect(screen.getByText('v0.9.7')).toBeTruthy();
  core.fail('updater_check', 'Could not fetch a valid release JSON from the remote');
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Verificar' })));
  expect(screen.getByRole('alert').firstElementChild?.textContent).toBe('Não foi possível verificar se há atualizações.');
  expect(screen.getByRole('alert').querySelector('[data-failure-detail]')?.textContent).toBe('Could not fetch a valid release JSON from the remote');
  await act(() => i18n.changeLanguage('es'));
  expect(screen.getByRole('alert').firstElementChild?.textContent).toBe('No se pudo comprobar si hay actualizaciones.');
  await act(() => i18n.changeLanguage('pt-BR'));
});

it('offers no install where this installation cannot install', async () => {
  core.on('updater_check', () => info({ installable: false }));
  render(<UpdaterSection />);
  await act(async () => {});
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Verificar' })));
  expect(screen.queryByRole('button', { name: 'Instalar e reiniciar' })).toBeNull();
  expect(screen.getByText(/pelo gerenciador de pacotes/)).toBeTruthy();
});

it('in a build that never checks, says so in each language and offers no check nor channel', async () => {
  core.updatesAvailable = false;
  for (const [lng, text] of [['pt-BR', 'Esta versão não verifica atualizações.'], ['en', 'This build does not check for updates.'],
    ['es', 'Esta versión no busca actualizaciones.']]) {
    await i18n.changeLanguage(lng);
    const { container, unmount } = render(<UpdaterSection />);
    await act(async () => {});
    expect(container.querySelector('[data-updater-off]')?.textContent).toBe(text);
    expect(container.querySelectorAll('button')).toHaveLength(0);
    unmount();
  }
  await i18n.changeLanguage('pt-BR');
  expect(core.calls('updater_check')).toEqual([]);
});

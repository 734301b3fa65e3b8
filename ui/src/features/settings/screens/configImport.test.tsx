import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import type { Softkey } from '../../../bridge/commands';
import { FakeCore } from '../../../test/fakeCore';
import { i18n, initI18n } from '../../../i18n';
import { loadSettings, resetSettings } from '../api/settings';
import { useThemeStore } from '../store/themeStore';
import { RecordingTab } from './RecordingTab';
import { SystemTab } from './SystemTab';
import { telemetryService } from '../api/telemetryService';

vi.setConfig({ testTimeout: 20000 });

let core: FakeCore;
let softkeys: Softkey[];
beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});
beforeEach(async () => {
  core = new FakeCore().install();
  softkeys = [];
  core.on('updater_get_channel', () => 'stable').on('get_logs', () => []);
  core.on('get_softkeys', () => softkeys);
  // The store as the core's import keeps it: settings but the reserved ones,
  // the softkeys it accepts, and an answer that counts contacts alone.
  core.on('import_data', ({ data }) => {
    const file = data as { contacts?: unknown[]; softkeys?: Softkey[]; settings?: Record<string, unknown> };
    for (const [key, value] of Object.entries(file.settings ?? {}))
      if (!key.startsWith('prov.') && typeof value === 'string') core.settings.set(key, value);
    for (const key of file.softkeys ?? []) if (key.actionType === 'dial') softkeys.push(key);
    return `${file.contacts?.length ?? 0} itens importados`;
  });
  resetSettings();
  await act(() => loadSettings());
  useThemeStore.setState({ theme: 'dark' });
});
afterEach(() => {
  cleanup();
  FakeCore.uninstall();
});

const softkey = (position: number, actionType: string): Softkey => ({
  id: position, position, label: null, icon: null, actionType, actionValue: '2002', isActive: true,
});

it.each([
  ['three settings', { settings: { 'rec.auto': 'true', 'app.theme': '"light"', 'notif.popup': 'false' } },
    'Importado: 0 contatos, 0 teclas, 3 ajustes'],
  ['one of each, with what the store refuses left out',
    { contacts: [{ id: 'c1', name: 'Ana' }], softkeys: [softkey(1, 'dial'), softkey(2, 'script')],
      settings: { 'rec.auto': 'true', 'prov.url': 'https://x.example', 'app.theme': '"light"' } },
    'Importado: 1 contato, 1 tecla, 2 ajustes'],
])('an import of %s says what it took, and the open views show it at once', async (_, file, summary) => {
  render(<><SystemTab /><RecordingTab /></>);
  const recordAll = screen.getByRole('switch', { name: 'Gravar todas as chamadas' });
  expect(recordAll.getAttribute('aria-checked')).toBe('false');
  core.on('open_text_file', () => ({ path: '/home/u/config.json', text: JSON.stringify(file) }));
  fireEvent.click(document.querySelector('[data-action="import"]')!);
  await waitFor(() => expect(document.querySelector('[data-action="import"]')!.textContent).toBe(summary));
  expect(recordAll.getAttribute('aria-checked')).toBe('true');
  expect(useThemeStore.getState().theme).toBe('light');
});

it.each([[true], [false]])('with an analytics service %s, the tab offers the telemetry switch and the anonymous ID only then', async (available) => {
  telemetryService.available = available;
  telemetryService.installId = '0123456789abcdef';
  try {
    render(<SystemTab />);
    await act(async () => {});
    expect(screen.queryByRole('switch', { name: 'Compartilhar dados de uso anônimos' }) !== null).toBe(available);
    expect(screen.queryByText(/ID anônimo desta instalação/) !== null).toBe(available);
  } finally {
    telemetryService.available = false;
    telemetryService.installId = '';
  }
});

it('a chosen file that is not JSON says so in the page\'s own words, in each language', async () => {
  core.on('open_text_file', () => ({ path: '/home/u/notes.txt', text: 'not { json' }));
  for (const [lng, text] of [['pt-BR', 'Erro: O arquivo não é uma configuração válida (JSON)'],
    ['en', 'Error: The file is not a valid configuration (JSON)'], ['es', 'Error: El archivo no es una configuración válida (JSON)']]) {
    await i18n.changeLanguage(lng);
    const { unmount } = render(<SystemTab />);
    fireEvent.click(document.querySelector('[data-action="import"]')!);
    await waitFor(() => expect(document.querySelector('[data-action="import"]')!.textContent).toBe(text));
    unmount();
  }
  await i18n.changeLanguage('pt-BR');
  expect(core.calls('import_data')).toEqual([]);
});

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { collectToasts } from '../../../test/toasts';
import { i18n, initI18n } from '../../../i18n';
import { loadSettings, resetSettings } from '../api/settings';
import { IntegrationsTab } from './IntegrationsTab';

const toastTexts = collectToasts();

vi.setConfig({ testTimeout: 20000 });

let core: FakeCore;
beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});
beforeEach(async () => {
  core = new FakeCore().install();
  resetSettings();
  await act(() => loadSettings());
});
afterEach(() => {
  cleanup();
  FakeCore.uninstall();
});

it('shows the core refusal of a webhook, never reads "Salvo" for it, and keeps the accepted one stored and shown', async () => {
  core.settings.set('int.webhookUrl', '"https://crm.example/hook"');
  resetSettings();
  await act(() => loadSettings());
  core.fail('set_webhook_config', 'webhook url: private address not allowed');
  render(<IntegrationsTab />);
  const field = screen.getByLabelText<HTMLInputElement>('URL do webhook');
  fireEvent.change(field, { target: { value: 'http://10.0.0.1/hook' } });
  // Typing alone stores nothing.
  expect(core.calls('set_setting')).toEqual([]);
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Salvar' })));
  expect(toastTexts()).toEqual([{ text: 'Erro: webhook url: private address not allowed', kind: 'error' }]);
  expect(screen.queryByRole('button', { name: 'Salvo' })).toBeNull();
  expect(field.value).toBe('https://crm.example/hook');
  expect(core.settings.get('int.webhookUrl')).toBe('"https://crm.example/hook"');

  core.on('set_webhook_config', () => null);
  fireEvent.change(field, { target: { value: 'https://crm.example/v2' } });
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Salvar' })));
  expect(screen.getByRole('button', { name: 'Salvo' })).toBeTruthy();
  expect(core.settings.get('int.webhookUrl')).toBe('"https://crm.example/v2"');
});

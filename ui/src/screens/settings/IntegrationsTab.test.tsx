import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { FakeCore } from '../../test/fakeCore';
import { collectToasts } from '../../test/toasts';
import { i18n, initI18n } from '../../i18n';
import { loadSettings, resetSettings } from '../../services/settings';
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

it('shows the core refusal of a webhook and never reads "Salvo" for it', async () => {
  core.fail('set_webhook_config', 'webhook url: private address not allowed');
  render(<IntegrationsTab />);
  fireEvent.change(screen.getByLabelText('URL do webhook'), { target: { value: 'http://10.0.0.1/hook' } });
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Salvar' })));
  expect(toastTexts()).toEqual([{ text: 'Erro: webhook url: private address not allowed', kind: 'error' }]);
  expect(screen.queryByRole('button', { name: 'Salvo' })).toBeNull();
});

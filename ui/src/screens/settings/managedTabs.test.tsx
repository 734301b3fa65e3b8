import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createRoot } from 'react-dom/client';
import type { ComponentType } from 'react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { FakeCore } from '../../test/fakeCore';
import { i18n, initI18n } from '../../i18n';
import { loadSettings, resetSettings } from '../../services/settings';
import { useProvisioningStore } from '../../stores/provisioningStore';
import { useLayoutStore } from '../../stores/layoutStore';
import { NotificationsTab } from './NotificationsTab';
import { RecordingTab } from './RecordingTab';
import { SystemTab } from './SystemTab';
import { SettingsView } from './SettingsView';

vi.setConfig({ testTimeout: 20000 });

let core: FakeCore;
beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});
beforeEach(() => {
  core = new FakeCore().install();
  core.on('updater_get_channel', () => 'stable').on('get_logs', () => []);
  resetSettings();
});
afterEach(() => {
  cleanup();
  FakeCore.uninstall();
  useProvisioningStore.setState({ managedSettings: {} });
});

it.each<[string, ComponentType, string, string, string]>([
  ['recording', RecordingTab, 'rec.auto', 'true', 'Gravar todas as chamadas'],
  ['notifications', NotificationsTab, 'notif.popup', 'false', 'Popup ao receber chamada'],
  ['system', SystemTab, 'sys.startMin', 'true', 'Iniciar minimizado'],
])('the %s tab shows a managed key locked with its badge and the stored value, and a click changes nothing', async (_tab, Tab, key, stored, label) => {
  core.settings.set(key, stored);
  useProvisioningStore.setState({ managedSettings: { [key]: stored === 'true' } });
  await act(() => loadSettings());
  render(<Tab />);
  await act(async () => {});
  const control = screen.getByRole('switch', { name: label });
  expect(control.getAttribute('aria-checked')).toBe(stored);
  expect(control.getAttribute('aria-disabled')).toBe('true');
  expect(control.parentElement?.textContent).toContain('Gerenciado');
  fireEvent.click(control);
  expect(control.getAttribute('aria-checked')).toBe(stored);
  expect(core.calls('set_setting').filter((c) => c.key === key)).toEqual([]);
});

it('a tab clicked as soon as the view has drawn, before its effects ran, is the tab shown', async () => {
  useLayoutStore.setState({ mode: 'expanded' });
  await act(() => loadSettings());
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  // Outside act, as a page runs: the click lands right after the first
  // commit, ahead of the effects React runs after it.
  const actEnvironment = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  try {
    const clicked = new Promise<void>((resolve) => {
      const observer = new MutationObserver(() => {
        const button = container.querySelector<HTMLButtonElement>('[data-tab-button="softkeys"]');
        if (!button) return;
        observer.disconnect();
        button.click();
        resolve();
      });
      observer.observe(container, { childList: true, subtree: true });
    });
    root.render(<SettingsView />);
    await clicked;
    await vi.waitFor(() => expect(container.querySelector('[data-tab]')?.getAttribute('data-tab')).toBe('softkeys'));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(container.querySelector('[data-tab]')?.getAttribute('data-tab')).toBe('softkeys');
  } finally {
    root.unmount();
    container.remove();
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = actEnvironment;
  }
});

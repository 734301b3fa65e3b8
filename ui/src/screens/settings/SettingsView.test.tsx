import { act } from '@testing-library/react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { FakeCore } from '../../test/fakeCore';
import { i18n, initI18n } from '../../i18n';
import { loadSettings } from '../../services/settings';
import { useLayoutStore } from '../../stores/layoutStore';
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
  useLayoutStore.setState({ mode: 'expanded' });
});
afterEach(() => FakeCore.uninstall());

it('a tab clicked as soon as the view has drawn, before its effects ran, is the tab shown', async () => {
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

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createRoot } from 'react-dom/client';
import type { ComponentType } from 'react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { i18n, initI18n } from '../../../i18n';
import { loadSettings, resetSettings } from '../api/settings';
import { useProvisioningStore } from '../../provisioning/store/provisioningStore';
import { useLayoutStore } from '../store/layoutStore';
import { AppearanceTab } from './AppearanceTab';
import { AudioTab } from './AudioTab';
import { IntegrationsTab } from './IntegrationsTab';
import { NetworkTab } from './NetworkTab';
import { NotificationsTab } from './NotificationsTab';
import { RecordingTab } from './RecordingTab';
import { SystemTab } from './SystemTab';
import { VideoTab } from './VideoTab';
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
  core.on('audio_get_devices', () => []).on('audio_get_codecs', () => ['pcmu', 'g722', 'speex']);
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

// What a click on a control could send: a write of the key, or a change the engine takes at once.
const WRITES = ['set_setting', 'audio_set_mic_level', 'audio_set_speaker_level', 'audio_set_codec_priority', 'set_log_level'];
const byName = (role: string, name: string | RegExp) => () => screen.getByRole(role, { name });
const codecs = JSON.stringify([{ id: 'g722', label: 'G.722', enabled: true }, { id: 'speex', label: 'Speex', enabled: true }]);

it.each<[string, string, ComponentType, string, () => HTMLElement]>([
  ['audio', 'audio.micVol', AudioTab, '30', byName('slider', 'Microfone')],
  ['audio', 'audio.codecs2', AudioTab, codecs, byName('button', 'Speex ↑')],
  ['video', 'video.codecs2', VideoTab, codecs, byName('button', 'Speex ↑')],
  ['system', 'sys.logLevel', SystemTab, '"debug"', byName('button', /^Nível de log: /)],
  ['network', 'net.keepalive', NetworkTab, '30', byName('textbox', 'Keepalive')],
  ['network', 'net.turn', NetworkTab, '"turn.corp.example"', byName('textbox', 'Servidor TURN (opcional)')],
  ['integrations', 'int.webhookUrl', IntegrationsTab, '"https://crm.example/hook"', byName('textbox', 'URL do webhook')],
  ['recording', 'rec.path', RecordingTab, '"/srv/rec"', byName('textbox', 'Pasta de destino')],
  ['appearance', 'app.theme', AppearanceTab, '"dark"', byName('switch', 'Modo escuro')],
  ['appearance', 'appearance.lang', AppearanceTab, '"en"', byName('radio', 'Español')],
])('the %s tab shows a pinned %s disabled with its badge, and its control sends nothing', async (_tab, key, Tab, stored, control) => {
  core.settings.set(key, stored);
  useProvisioningStore.setState({ managedSettings: { [key]: JSON.parse(stored) as unknown } });
  await act(() => loadSettings());
  const { container } = render(<Tab />);
  await act(async () => {});
  const element = control();
  expect(element.hasAttribute('disabled') || element.getAttribute('aria-disabled') === 'true').toBe(true);
  expect(container.textContent).toContain('Gerenciado');
  const before = core.invocations.length;
  await act(async () => fireEvent.click(element));
  expect(core.names().slice(before).filter((n) => WRITES.includes(n))).toEqual([]);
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

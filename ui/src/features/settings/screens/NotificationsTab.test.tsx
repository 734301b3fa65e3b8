import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { i18n, initI18n } from '../../../i18n';
import { resetSettings, loadSettings } from '../api/settings';
import { NotificationsTab } from './NotificationsTab';

// Rendering under a loaded machine can take seconds.
vi.setConfig({ testTimeout: 20000 });

let core: FakeCore;
beforeAll(async () => {
  await initI18n();
});
beforeEach(() => {
  core = new FakeCore().install();
  resetSettings();
});
afterEach(() => {
  cleanup();
  FakeCore.uninstall();
});

it('answering by header is off by default, offered beside auto-answer in each language, and stored as chosen', async () => {
  await i18n.changeLanguage('pt-BR');
  await act(() => loadSettings());
  render(<NotificationsTab />);
  await act(async () => {});
  const choice = screen.getByRole('button', { name: 'Atender quando o PBX pedir: Desligado' });
  expect(choice.textContent).toBe('Desligado');
  fireEvent.click(choice);
  expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
    'Desligado', 'Quando não houver outra chamada', 'Também durante outra chamada',
  ]);
  await act(async () => fireEvent.click(screen.getByRole('option', { name: 'Quando não houver outra chamada' })));
  expect(core.calls('set_setting')).toEqual([{ key: 'notif.answerByHeader', value: '"idle"' }]);

  for (const [lang, label, idle] of [
    ['en', 'Answer when the PBX asks', 'When no other call is up'],
    ['es', 'Responder cuando la PBX lo pida', 'Cuando no haya otra llamada'],
  ] as const) {
    await act(() => i18n.changeLanguage(lang));
    // The name holds what the button shows, in the language shown.
    expect(screen.getByRole('button', { name: `${label}: ${idle}` }).textContent).toBe(idle);
  }
});

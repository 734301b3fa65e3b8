// The shortcuts act on a call as its buttons do.
import { act, fireEvent, render } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import { useCallStore } from '../../features/calls/store/callStore';
import { FakeCore } from '../../test/fakeCore';
import { collectToasts } from '../../test/toasts';
import { GlobalShortcuts } from './GlobalShortcuts';

const toastTexts = collectToasts();

let core: FakeCore;

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});
beforeEach(() => {
  core = new FakeCore().install();
  useCallStore.setState({ activeCall: { id: 'c1', remoteNumber: '1001', state: 'active', startedAt: 0, muted: false } });
});
afterEach(() => FakeCore.uninstall());

it('a mute the engine refuses from the keyboard puts the call screen back and shows the core\'s text', async () => {
  core.fail('sip_mute_call', 'call c1 not found');
  render(
    <MemoryRouter>
      <GlobalShortcuts />
    </MemoryRouter>,
  );
  await act(async () => {
    fireEvent.keyDown(window, { key: 'm', ctrlKey: true });
  });
  expect(core.calls('sip_mute_call')).toEqual([{ callId: 'c1', mute: true }]);
  await vi.waitFor(() => expect(toastTexts()).toContainEqual({ text: 'Erro: Chamada c1 não encontrada', kind: 'error' }));
  expect(useCallStore.getState().activeCall).toMatchObject({ id: 'c1', muted: false });
});

it('Ctrl+Q ends the program, in a text field too', async () => {
  useCallStore.setState({ activeCall: null });
  core.on('plugin:process|exit', () => null);
  render(
    <MemoryRouter>
      <input aria-label="number" />
      <GlobalShortcuts />
    </MemoryRouter>,
  );
  await act(async () => {
    fireEvent.keyDown(document.querySelector('input')!, { key: 'q', ctrlKey: true });
  });
  await vi.waitFor(() => expect(core.calls('plugin:process|exit')).toEqual([{ code: 0 }]));
});

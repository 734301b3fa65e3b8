import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { collectToasts } from '../../../test/toasts';
import { i18n, initI18n } from '../../../i18n';
import { loadSettings, resetSettings } from '../api/settings';
import { NetworkTab } from './NetworkTab';

vi.setConfig({ testTimeout: 20000 });
const toastTexts = collectToasts();

let core: FakeCore;
beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});
beforeEach(() => {
  core = new FakeCore().install();
  resetSettings();
});
afterEach(() => {
  cleanup();
  FakeCore.uninstall();
});

// The core checks the range whole: a port is handed over once, when its
// field is left, and a refusal shows the core's text and the stored port.
it('writes an RTP port once, when its field is left, and shows the core refusing a range', async () => {
  const refusal = 'RTP port range 30020 to 20000 is inverted: the lowest port must not be above the highest';
  core.on('set_setting', (a) => {
    if (a.key === 'net.rtpMin' && a.value === '"30020"') throw refusal;
    core.settings.set(a.key, a.value);
    return null;
  });
  await act(() => loadSettings());
  render(<NetworkTab />);
  const lowest = screen.getByRole('textbox', { name: 'RTP Mín' }) as HTMLInputElement;
  for (const text of ['1', '12', '1200', '12000']) fireEvent.change(lowest, { target: { value: text } });
  expect(core.calls('set_setting')).toEqual([]);
  await act(async () => fireEvent.blur(lowest));
  expect(core.calls('set_setting')).toEqual([{ key: 'net.rtpMin', value: '"12000"' }]);

  fireEvent.change(lowest, { target: { value: '30020' } });
  await act(async () => fireEvent.keyDown(lowest, { key: 'Enter' }));
  await act(async () => fireEvent.blur(lowest));
  expect(core.calls('set_setting')).toHaveLength(2);
  expect(toastTexts()).toEqual([{ text: 'Erro: Faixa RTP de 30020 a 20000 invertida: a porta inicial deve ser menor ou igual à final', kind: 'error' }]);
  expect(lowest.value).toBe('12000');
});

import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import type { Softkey } from '../../../bridge/commands';
import { FakeCore } from '../../../test/fakeCore';
import { collectToasts } from '../../../test/toasts';
import { i18n, initI18n } from '../../../i18n';
import { rowsOf, SoftkeysTab } from './SoftkeysTab';

const toastTexts = collectToasts();

vi.setConfig({ testTimeout: 20000 });

let core: FakeCore;
let stored: Softkey[];

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});
beforeEach(() => {
  stored = [];
  core = new FakeCore().install();
  core.on('get_softkeys', () => stored.map((s) => ({ ...s })));
  // The data store's checks: a dial needs a destination, a URL a known scheme.
  core.on('save_softkey', (a) => {
    const key = a.softkey as Softkey;
    if (key.actionType === 'dial' && !key.actionValue) throw 'destination is empty';
    if (key.actionType === 'url' && !/^https?:/.test(key.actionValue ?? '')) throw "softkey url scheme 'ftp' not allowed";
    stored = [...stored.filter((s) => s.id !== key.id), key];
    return null;
  });
});
afterEach(() => {
  cleanup();
  FakeCore.uninstall();
});

const key = (id: number, position: number, actionValue: string): Softkey =>
  ({ id, position, label: `K${position}`, icon: null, actionType: 'dial', actionValue, isActive: true });

async function open() {
  render(<SoftkeysTab />);
  await act(async () => {});
}
const row = (position: number) => within(document.querySelector(`[data-softkey="${position}"]`) as HTMLElement);

it('always has six rows: stored keys with their values, the other positions with defaults under free ids', () => {
  const rows = rowsOf([key(1, 3, '2001'), key(4, 5, '2002')]);
  expect(rows.map((r) => [r.position, r.id, r.label])).toEqual([[1, 2, 'F1'], [2, 3, 'F2'], [3, 1, 'K3'], [4, 5, 'F4'], [5, 4, 'K5'], [6, 6, 'F6']]);
});

it('keeps the five other rows editable after one row is saved and the tab reopened', async () => {
  await open();
  fireEvent.change(row(2).getByLabelText('Valor'), { target: { value: '2002' } });
  await act(async () => fireEvent.blur(row(2).getByLabelText('Valor')));
  expect(stored).toHaveLength(1);
  cleanup();
  await open();
  expect(document.querySelectorAll('[data-softkey]')).toHaveLength(6);
  expect((row(2).getByLabelText('Valor') as HTMLInputElement).value).toBe('2002');
  expect((row(4).getByLabelText('Valor') as HTMLInputElement).value).toBe('');
  // The action is shown whole, not cut to its first letter.
  expect(row(4).getByRole('button', { name: /^Ação de F4: / }).className).not.toContain('truncate');
});

it('switches an unconfigured row off and on again, stored with no action until it has a value', async () => {
  stored = [key(1, 1, '2001')];
  await open();
  await act(async () => fireEvent.click(row(3).getByRole('switch')));
  expect(row(3).getByRole('switch').getAttribute('aria-checked')).toBe('false');
  expect(stored.find((k) => k.position === 3)).toMatchObject({ actionType: null, actionValue: null, isActive: false });
  await act(async () => fireEvent.click(row(3).getByRole('switch')));
  expect(row(3).getByRole('switch').getAttribute('aria-checked')).toBe('true');
  fireEvent.change(row(3).getByLabelText('Valor'), { target: { value: '2003' } });
  await act(async () => fireEvent.blur(row(3).getByLabelText('Valor')));
  expect(stored.find((k) => k.position === 3)).toMatchObject({ actionType: 'dial', actionValue: '2003', isActive: true });
  expect(toastTexts()).toEqual([]);
});

it('shows the core refusal and puts the row back as stored', async () => {
  stored = [key(1, 1, '2001')];
  await open();
  // A value the checks refuse leaves the stored one in the field.
  fireEvent.click(row(1).getByRole('button', { name: /^Ação de F1: / }));
  await act(async () => fireEvent.click(row(1).getByRole('option', { name: 'URL' })));
  expect(row(1).getByRole('button', { name: /^Ação de F1: / }).textContent).toBe('Discar');
  expect(stored).toEqual([key(1, 1, '2001')]);
  expect(toastTexts()).toEqual([{ text: 'Erro: O protocolo "ftp" não é permitido numa tecla', kind: 'error' }]);
  expect(screen.queryAllByRole('switch')).toHaveLength(6);
});

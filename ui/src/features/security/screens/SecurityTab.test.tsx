import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { i18n, initI18n } from '../../../i18n';
import { useSecurityStore } from '../store/securityStore';
import { SecurityTab } from './SecurityTab';

// Rendering under a loaded machine can take seconds.
vi.setConfig({ testTimeout: 20000 });

let core: FakeCore;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});
beforeEach(() => {
  core = new FakeCore().install();
  useSecurityStore.setState({ pinEnabled: false, isLocked: false });
});
afterEach(() => {
  cleanup();
  FakeCore.uninstall();
});

it('keeps digits only and refuses a short or unconfirmed PIN before asking the core', async () => {
  render(<SecurityTab />);
  fireEvent.click(screen.getByRole('button', { name: 'Configurar PIN' }));
  type('Novo PIN (4–8 dígitos)', '1a2b3');
  expect(screen.getByLabelText('Novo PIN (4–8 dígitos)')).toHaveProperty('value', '123');
  type('Confirme o novo PIN', '123');
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Criar PIN' })));
  expect(screen.getByRole('alert').textContent).toBe('O PIN precisa ter pelo menos 4 dígitos');
  type('Novo PIN (4–8 dígitos)', '123456789');
  expect(screen.getByLabelText('Novo PIN (4–8 dígitos)')).toHaveProperty('value', '12345678');
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Criar PIN' })));
  expect(screen.getByRole('alert').textContent).toBe('Os PINs não coincidem');
  expect(core.calls('pin_set')).toEqual([]);
  type('Confirme o novo PIN', '12345678');
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Criar PIN' })));
  expect(core.calls('pin_set')).toEqual([{ pin: '12345678' }]);
  expect(core.calls('set_setting')).toContainEqual({ key: 'security.pin_enabled', value: 'true' });
  expect(screen.queryByRole('alert')).toBeNull();
});

it('keeps the first digits of a paste, whatever surrounds them', () => {
  render(<SecurityTab />);
  fireEvent.click(screen.getByRole('button', { name: 'Configurar PIN' }));
  const field = screen.getByLabelText('Novo PIN (4–8 dígitos)') as HTMLInputElement;
  fireEvent.paste(field, { clipboardData: { getData: () => 'PIN: 1234-5678-90' } });
  expect(field.value).toBe('12345678');
  expect(field.maxLength).toBe(-1);
});

it('answers every refused removal with the wrong-PIN text', async () => {
  useSecurityStore.setState({ pinEnabled: true });
  core.fail('pin_clear', 'pin store failed');
  render(<SecurityTab />);
  fireEvent.click(screen.getByRole('button', { name: 'Remover PIN' }));
  type('PIN atual', '0000');
  await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'Remover PIN' })[0]));
  expect(screen.getByRole('alert').textContent).toBe('PIN atual incorreto');
});

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { i18n, initI18n } from '../../../i18n';
import type { TraceEntry } from '../../../lib/sipTrace';
import { DiagnosticsTab } from './DiagnosticsTab';

// Rendering under a loaded machine can take seconds.
vi.setConfig({ testTimeout: 20000 });

let core: FakeCore;

const entry = (i: number, over: Partial<TraceEntry> = {}): TraceEntry => ({
  timestampMs: i, direction: 'tx', kind: 'request', method: 'OPTIONS', statusCode: null, reason: null,
  cseqNumber: i, cseqMethod: 'OPTIONS', callId: `c${i}`, transport: 'UDP', srcHost: '10.0.0.1', srcPort: 5060,
  dstHost: '10.0.0.9', dstPort: 5060, raw: `OPTIONS sip:${i}`, ...over,
});

const frame = () => act(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});
beforeEach(() => {
  core = new FakeCore().install();
  core.on('sip_get_trace_buffer', () => [entry(0, { method: 'INVITE', dstHost: 'first.example' }),
    ...Array.from({ length: 499 }, (_, i) => entry(i + 1))]);
  core.on('sip_clear_trace_buffer', () => null);
});
afterEach(() => {
  cleanup();
  FakeCore.uninstall();
});

it('the 501st entry drops the first, its peer and its open panel', async () => {
  const { container } = render(<DiagnosticsTab />);
  const count = () => container.querySelector('[data-testid="trace-count"]')?.textContent;
  const peerChoice = () => container.querySelector<HTMLButtonElement>('button[aria-label^="Remoto: "]')!;
  const peers = () => {
    fireEvent.click(peerChoice());
    const names = [...container.querySelectorAll('[role="option"]')].map((o) => o.textContent);
    fireEvent.click(peerChoice());
    return names;
  };
  await act(async () => {});
  expect(count()).toBe('500/500');
  expect(peers()).toEqual(['Todos', '10.0.0.9:5060', 'first.example:5060']);
  fireEvent.click(container.querySelector<HTMLElement>('[data-seq="0"]')!);
  expect(container.querySelector('[data-testid="trace-raw"]')?.textContent).toBe('OPTIONS sip:0');
  await act(async () => core.emit('sip:trace', entry(500, { method: 'NOTIFY' })));
  await frame();
  expect(count()).toBe('500/500');
  expect(container.querySelector('[data-seq="0"]')).toBeNull();
  expect(container.querySelector('[data-seq="500"]')?.textContent).toContain('NOTIFY');
  expect(container.querySelector('[data-testid="trace-raw"]')).toBeNull();
  expect(peers()).toEqual(['Todos', '10.0.0.9:5060']);
}, 30000);

it('drops entries that arrive while paused, and a burst becomes one update', async () => {
  core.on('sip_get_trace_buffer', () => []);
  render(<DiagnosticsTab />);
  await screen.findByText('0/0');
  await userEvent.click(screen.getByRole('button', { name: 'Pausar' }));
  await act(async () => core.emit('sip:trace', entry(1, { method: 'BYE' })));
  await frame();
  await userEvent.click(screen.getByRole('button', { name: 'Retomar' }));
  await act(async () => {
    for (let i = 2; i < 12; i++) core.emit('sip:trace', entry(i));
  });
  expect(screen.getByText('0/0')).toBeTruthy();
  await frame();
  expect(screen.getByText('10/10')).toBeTruthy();
  expect(screen.queryByText('BYE')).toBeNull();
  await userEvent.click(screen.getByRole('button', { name: 'Limpar' }));
  expect(screen.getByText('0/0')).toBeTruthy();
  expect(core.calls('sip_clear_trace_buffer')).toHaveLength(1);
}, 20000);

it('the direction and kind filters are told apart: each group named, no two chips reading alike', async () => {
  render(<DiagnosticsTab />);
  await act(async () => {});
  const chips = ['Direção', 'Tipo de mensagem'].map((name) =>
    [...screen.getByRole('radiogroup', { name }).querySelectorAll('[role="radio"]')].map((c) => c.textContent));
  expect(chips).toEqual([['RX + TX', 'RX', 'TX'], ['Todos', 'Requisições', 'Respostas']]);
  await userEvent.click(screen.getByRole('radio', { name: 'RX' }));
  expect(screen.getByTestId('trace-count').textContent).toBe('0/500');
});

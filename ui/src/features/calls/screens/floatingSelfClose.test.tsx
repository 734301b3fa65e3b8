import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { FloatingCallView } from './FloatingCallView';

let core: FakeCore;
let answerReady: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  core = new FakeCore().install();
  core.on('plugin:window|close', () => null);
  // The request for a call leaves slowly, as from a page still loading.
  core.on('plugin:event|emit', () => new Promise<null>((resolve) => (answerReady = () => resolve(null))));
});

afterEach(() => {
  vi.useRealTimers();
  FakeCore.uninstall();
});

const call = { id: 'c1', remoteNumber: '2002', remoteName: 'Ana Souza', state: 'active', startedAt: Date.now() - 75000, muted: false };

it('waits for its call from the moment it asked for one, then closes itself when none came', async () => {
  render(<FloatingCallView />);
  await act(() => vi.advanceTimersByTimeAsync(1000));
  expect(core.calls('plugin:window|close')).toHaveLength(0);
  await act(async () => answerReady());
  await act(() => vi.advanceTimersByTimeAsync(150));
  expect(core.calls('plugin:window|close')).toHaveLength(0);
  await act(() => vi.advanceTimersByTimeAsync(100));
  expect(core.calls('plugin:window|close')).toHaveLength(1);
});

it('a call that follows the slow request is shown and the window stays', async () => {
  render(<FloatingCallView />);
  await act(() => vi.advanceTimersByTimeAsync(1000));
  await act(async () => answerReady());
  await act(() => vi.advanceTimersByTimeAsync(50));
  act(() => core.emitApp('floating:sync', call));
  await act(() => vi.advanceTimersByTimeAsync(1000));
  expect(screen.getByText('Ana Souza')).toBeTruthy();
  expect(screen.getByText(/^01:1\d$/)).toBeTruthy();
  expect(core.calls('plugin:window|close')).toHaveLength(0);
});

it('a call that arrives as the wait runs out keeps the window, though the page has not drawn it yet', async () => {
  // Only the page's own timers are the test's: React still draws on its
  // scheduler's real ticks, which a busy page runs late.
  vi.useRealTimers();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  render(<FloatingCallView />);
  await act(async () => {});
  await act(async () => answerReady());
  await act(async () => {});
  expect(vi.getTimerCount()).toBe(1);  // the wait for a call
  setTimeout(() => core.emitApp('floating:sync', call), 199);
  vi.advanceTimersByTime(250);
  // The close request leaves through promises, which settle before React draws.
  for (let i = 0; i < 10; i++) await Promise.resolve();
  expect(core.calls('plugin:window|close')).toHaveLength(0);
  // React draws the call on its scheduler's own tick, which a busy machine
  // runs as late as it likes: the test waits for the drawing, and the window
  // must still be there once it is drawn.
  vi.useRealTimers();
  await waitFor(() => expect(screen.getByText('Ana Souza')).toBeTruthy(), { timeout: 15_000 });
  expect(core.calls('plugin:window|close')).toHaveLength(0);
});

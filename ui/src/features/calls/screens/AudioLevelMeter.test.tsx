import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { AudioLevelMeter } from './AudioLevelMeter';

let core: FakeCore;
beforeEach(() => {
  vi.useFakeTimers();
  core = new FakeCore().install();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Levels the core delivers together, in one task; the meter draws once the task's levels are in.
const batch = (...levels: [outgoing: number, incoming: number][]) =>
  act(async () => {
    for (const [outgoing, incoming] of levels) core.emit('sip:audio_level', { callId: 'c1', outgoing, incoming });
  });
const level = (outgoing: number, incoming = outgoing, callId = 'c1') =>
  act(async () => core.emit('sip:audio_level', { callId, outgoing, incoming }));
const wait = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
const scale = (side: 'outgoing' | 'incoming') =>
  Number(/scaleX\(([\d.]+)\)/.exec(document.querySelector<HTMLElement>(`[data-level="${side}"]`)!.style.transform)?.[1]);

// Each step writes both bars' transforms: the count of writes is twice the steps.
function countSteps() {
  const proto = Object.getPrototypeOf(document.body.style) as object;
  const spy = vi.spyOn(proto as { transform: string }, 'transform', 'set');
  return { disconnect: () => spy.mockRestore(), get: () => spy.mock.calls.length / 2 };
}

it('moves one transform per side at most 15 times a second while levels come, and rests once nothing changes', async () => {
  const { rerender } = render(<AudioLevelMeter callId="c1" active />);
  const steps = countSteps();
  // Sixty levels a second for a second: the meter still moves at most 15 times.
  for (let i = 0; i < 60; i++) {
    await level(i % 2 ? 200 : 100, i % 2 ? 50 : 25);
    await wait(1000 / 60);
  }
  expect(steps.get()).toBeGreaterThanOrEqual(12);
  expect(steps.get()).toBeLessThanOrEqual(16);
  expect(scale('outgoing')).toBeGreaterThan(scale('incoming'));
  expect(scale('incoming')).toBeGreaterThan(0);

  // Without further levels it stops; another call's levels change nothing.
  await wait(1000);
  const settled = steps.get();
  await level(200, 200, 'c2');
  await wait(1000);
  expect(steps.get()).toBe(settled);

  // On hold the meter runs down to silence by itself, and rests there.
  rerender(<AudioLevelMeter callId="c1" active={false} />);
  await wait(200);
  expect(scale('outgoing')).toBe(0);
  const silent = steps.get();
  await level(150);
  await wait(1000);
  expect(steps.get()).toBe(silent);
  steps.disconnect();
});

it('draws a batch of levels in the task that brought it, as one step, with no timer of its own', async () => {
  render(<AudioLevelMeter callId="c1" active />);
  const steps = countSteps();
  await batch([100, 40], [200, 80]);
  expect(steps.get()).toBe(1);
  const first = scale('outgoing');
  // Both levels of the batch went into the step: the second raised it past the first alone.
  expect(first).toBeCloseTo(0.45 * 0.55 * (100 / 255) + 0.45 * (200 / 255), 3);
  expect(vi.getTimerCount()).toBe(0);
  // The next batch a step later is drawn at once too; one sooner waits for the rest of the step.
  await wait(1000 / 15);
  await batch([50, 50], [50, 50]);
  expect(steps.get()).toBe(2);
  await wait(20);
  await batch([250, 250]);
  expect(steps.get()).toBe(2);
  await wait(1000 / 15);
  expect(steps.get()).toBe(3);
  steps.disconnect();
});

it('draws each step and lets it stand: nothing in the meter animates between steps', () => {
  render(<AudioLevelMeter callId="c1" active />);
  const meter = document.querySelector<HTMLElement>('[data-level-meter]')!;
  const moving = /\b(transition|animate|duration|will-change)/;
  for (const part of [meter, ...meter.querySelectorAll<HTMLElement>('*')]) {
    expect(part.className).not.toMatch(moving);
    expect(part.style.transition).toBe('');
    expect(part.style.animation).toBe('');
  }
  expect(meter.className).toMatch(/\bcontain-paint\b/);
});

it('listens to the levels only while it is mounted and its page shows, and moves again once shown', async () => {
  const { unmount } = render(<AudioLevelMeter callId="c1" active />);
  expect(core.listenerCount('sip:audio_level')).toBe(1);
  const hidden = vi.spyOn(document, 'hidden', 'get').mockReturnValue(true);
  act(() => void document.dispatchEvent(new Event('visibilitychange')));
  // Hidden, the page has let go of the event: the core sends it no levels.
  expect(core.listenerCount('sip:audio_level')).toBe(0);
  for (let i = 0; i < 30; i++) {
    await level(120);
    await wait(34);
  }
  expect(scale('outgoing')).toBe(0);
  hidden.mockReturnValue(false);
  act(() => void document.dispatchEvent(new Event('visibilitychange')));
  expect(core.listenerCount('sip:audio_level')).toBe(1);
  await level(120);
  await wait(100);
  expect(scale('outgoing')).toBeGreaterThan(0);
  unmount();
  expect(core.listenerCount('sip:audio_level')).toBe(0);
});

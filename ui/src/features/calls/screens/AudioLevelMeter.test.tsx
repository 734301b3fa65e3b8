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

const level = (outgoing: number, incoming = outgoing, callId = 'c1') =>
  act(() => core.emit('sip:audio_level', { callId, outgoing, incoming }));
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const scale = (side: 'outgoing' | 'incoming') =>
  Number(/scaleX\(([\d.]+)\)/.exec(document.querySelector<HTMLElement>(`[data-level="${side}"]`)!.style.transform)?.[1]);

// Each step writes both bars' transforms: the count of writes is twice the steps.
function countSteps() {
  const proto = Object.getPrototypeOf(document.body.style) as object;
  const spy = vi.spyOn(proto as { transform: string }, 'transform', 'set');
  return { disconnect: () => spy.mockRestore(), get: () => spy.mock.calls.length / 2 };
}

it('moves one transform per side at most 15 times a second while levels come, and rests once nothing changes', () => {
  const { rerender } = render(<AudioLevelMeter callId="c1" active />);
  const steps = countSteps();
  // Sixty levels a second for a second: the meter still moves at most 15 times.
  for (let i = 0; i < 60; i++) {
    level(i % 2 ? 200 : 100, i % 2 ? 50 : 25);
    wait(1000 / 60);
  }
    expect(steps.get()).toBeGreaterThanOrEqual(12);
  expect(steps.get()).toBeLessThanOrEqual(16);
  expect(scale('outgoing')).toBeGreaterThan(scale('incoming'));
  expect(scale('incoming')).toBeGreaterThan(0);

  // Without further levels it stops; another call's levels change nothing.
  wait(1000);
    const settled = steps.get();
  level(200, 200, 'c2');
  wait(1000);
    expect(steps.get()).toBe(settled);

  // On hold the meter runs down to silence by itself, and rests there.
  rerender(<AudioLevelMeter callId="c1" active={false} />);
  wait(200);
    expect(scale('outgoing')).toBe(0);
  const silent = steps.get();
  level(150);
  wait(1000);
    expect(steps.get()).toBe(silent);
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

it('listens to the levels only while it is mounted and its page shows, and moves again once shown', () => {
  const { unmount } = render(<AudioLevelMeter callId="c1" active />);
  expect(core.listenerCount('sip:audio_level')).toBe(1);
  const hidden = vi.spyOn(document, 'hidden', 'get').mockReturnValue(true);
  act(() => void document.dispatchEvent(new Event('visibilitychange')));
  // Hidden, the page has let go of the event: the core sends it no levels.
  expect(core.listenerCount('sip:audio_level')).toBe(0);
  for (let i = 0; i < 30; i++) {
    level(120);
    wait(34);
  }
  expect(scale('outgoing')).toBe(0);
  hidden.mockReturnValue(false);
  act(() => void document.dispatchEvent(new Event('visibilitychange')));
  expect(core.listenerCount('sip:audio_level')).toBe(1);
  level(120);
  wait(100);
  expect(scale('outgoing')).toBeGreaterThan(0);
  unmount();
  expect(core.listenerCount('sip:audio_level')).toBe(0);
});

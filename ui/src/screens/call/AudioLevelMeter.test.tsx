import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { FakeCore } from '../../test/fakeCore';
import { AudioLevelMeter } from './AudioLevelMeter';

let core: FakeCore;
let draws = 0;
beforeEach(() => {
  vi.useFakeTimers();
  core = new FakeCore().install();
  draws = 0;
  const ctx = { clearRect: () => draws++, beginPath() {}, rect() {}, roundRect() {}, fill() {}, fillStyle: '' };
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const level = (outgoing: number, incoming = outgoing, callId = 'c1') =>
  act(() => core.emit('sip:audio_level', { callId, outgoing, incoming }));
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

it('draws at most 30 times a second while levels come, and rests once nothing changes', () => {
  const { rerender } = render(<AudioLevelMeter callId="c1" active />);
  const first = draws;
  // Sixty levels a second for a second: the meter still moves at most 30 times.
  for (let i = 0; i < 60; i++) {
    level(i % 2 ? 200 : 100);
    wait(1000 / 60);
  }
  expect(draws - first).toBeGreaterThanOrEqual(25);
  expect(draws - first).toBeLessThanOrEqual(31);

  // Without further levels the bars settle on the last one, then it stops.
  wait(5000);
  const settled = draws;
  wait(5000);
  expect(draws).toBe(settled);

  // Another call's levels change nothing.
  level(200, 200, 'c2');
  wait(1000);
  expect(draws).toBe(settled);

  // On hold the meter runs down to silence by itself, and rests there.
  rerender(<AudioLevelMeter callId="c1" active={false} />);
  wait(200);
  expect(draws).toBeGreaterThan(settled);
  wait(5000);
  const silent = draws;
  level(0);
  level(150);
  wait(5000);
  expect(draws).toBe(silent);
});

it('a meter nobody sees rests until it is shown and a level comes', () => {
  render(<AudioLevelMeter callId="c1" active />);
  const hidden = vi.spyOn(document, 'hidden', 'get').mockReturnValue(true);
  const before = draws;
  for (let i = 0; i < 30; i++) {
    level(120);
    wait(34);
  }
  expect(draws).toBe(before);
  hidden.mockReturnValue(false);
  level(120);
  wait(100);
  expect(draws).toBeGreaterThan(before);
});

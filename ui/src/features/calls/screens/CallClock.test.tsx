import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { UiCall } from '../store/callStore';
import { CallDuration, CallStateText } from './CallClock';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-17T10:00:00.500Z'));
});
afterEach(() => vi.useRealTimers());

type Timed = Pick<UiCall, 'state' | 'startedAt'>;
const startedSecondsAgo = (state: Timed['state'], seconds: number): Timed => ({ state, startedAt: Date.now() - seconds * 1000 });

// The screen around the clocks counts its own renders: they must stay with
// the leaves.
function Screen({ call, renders }: { call: Timed; renders: { count: number } }) {
  renders.count += 1;
  return (
    <div>
      <span data-testid="state">
        <CallStateText call={call} />
      </span>
      <span data-testid="info">
        <CallStateText call={call} align="end" />
      </span>
      <span data-testid="duration">
        <CallDuration call={call} />
      </span>
    </div>
  );
}

const text = (id: string) => document.querySelector(`[data-testid="${id}"]`)!.textContent;

it('moves every running time on one timer, in the same step, without rendering the screen around them', () => {
  const renders = { count: 0 };
  const { unmount } = render(<Screen call={startedSecondsAgo('active', 59)} renders={renders} />);
  expect([text('state'), text('info'), text('duration')]).toEqual(['00:59', '00:59', '00:59']);
  expect(vi.getTimerCount()).toBe(1);
  act(() => vi.advanceTimersByTime(1000));
  expect([text('state'), text('info'), text('duration')]).toEqual(['01:00', '01:00', '01:00']);
  act(() => vi.advanceTimersByTime(60_000));
  expect(text('duration')).toBe('02:00');
  expect(renders.count).toBe(1);
  // Each running time sits in a box of its own length, so its change stays inside it.
  const box = document.querySelector<HTMLElement>('[data-testid="state"] [data-running-time]')!;
  expect(box.style.width).toBe('5ch');
  expect(box.style.contain).toBe('strict');
  unmount();
  expect(vi.getTimerCount()).toBe(0);
});

it('keeps a held call\'s duration running while its state line says it is held, and stops when nothing shows a time', () => {
  const renders = { count: 0 };
  const { rerender } = render(<Screen call={startedSecondsAgo('held', 10)} renders={renders} />);
  expect(text('state')).not.toMatch(/\d/);
  expect(document.querySelector('[data-testid="state"] [data-running-time]')).toBeNull();
  act(() => vi.advanceTimersByTime(1000));
  expect(text('duration')).toBe('00:11');
  rerender(<Screen call={startedSecondsAgo('ringing', 0)} renders={renders} />);
  expect(vi.getTimerCount()).toBe(0);
});

it('starts a clock mounted after a quiet while from the present time, not the last tick', () => {
  const first = render(<CallDuration call={startedSecondsAgo('active', 0)} />);
  first.unmount();
  act(() => vi.advanceTimersByTime(300_000));
  const started = startedSecondsAgo('active', 5);
  const later = render(<CallDuration call={started} />);
  expect(later.container.textContent).toBe('00:05');
});

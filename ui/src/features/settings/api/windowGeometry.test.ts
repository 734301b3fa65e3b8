import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppWindow } from '../../../bridge/core';
import { FakeCore } from '../../../test/fakeCore';
import { geometrySaveBlocked, resizeForLayout } from './windowGeometry';

beforeEach(() => {
  new FakeCore().install();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  FakeCore.uninstall();
});

// A window whose every call takes `stepMs`, as on a loaded machine.
function slowWindow(stepMs: number): AppWindow {
  const step = <T>(value: T) => new Promise<T>((resolve) => setTimeout(() => resolve(value), stepMs));
  const win = {
    isMaximized: () => step(false),
    isFullscreen: () => step(false),
    setResizable: () => step(undefined),
    setMinSize: () => step(undefined),
    setSize: () => step(undefined),
    innerSize: () => step({ width: 480, height: 720 }),
    center: () => step(undefined),
  };
  return win as unknown as AppWindow;
}

describe('the geometry save block around a layout sizing', () => {
  it('lasts through a slow sizing and a second after it, so the answers to it are not saved', async () => {
    const sizing = resizeForLayout('compact', slowWindow(400));
    await vi.advanceTimersByTimeAsync(2400);
    expect(geometrySaveBlocked()).toBe(true);
    // Its ten steps end at about 3.3 s.
    await vi.advanceTimersByTimeAsync(1000);
    await sizing;
    expect(geometrySaveBlocked()).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(geometrySaveBlocked()).toBe(false);
  });

  it('ends two seconds after a quick sizing began', async () => {
    await Promise.all([resizeForLayout('compact', slowWindow(1)), vi.advanceTimersByTimeAsync(300)]);
    expect(geometrySaveBlocked()).toBe(true);
    await vi.advanceTimersByTimeAsync(1800);
    expect(geometrySaveBlocked()).toBe(false);
  });
});

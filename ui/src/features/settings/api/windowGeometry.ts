// Sizing the main window for a layout. The host's window sizes are logical
// pixels already, so no scale factor is applied.
import { currentWindow, type AppWindow } from '../../../bridge/core';
import { logError } from '../../../lib/log';
import type { LayoutMode } from '../store/layoutStore';
import { fetchSetting, writeSetting } from './settings';
import { onPageReset } from '../../../lib/pageState';

export const LAYOUT_SIZES: Record<LayoutMode, { size: { width: number; height: number }; min: { width: number; height: number } }> =
  {
    compact: { size: { width: 480, height: 720 }, min: { width: 380, height: 560 } },
    expanded: { size: { width: 1200, height: 760 }, min: { width: 900, height: 600 } },
  };

/** Saves of the window's geometry wait until this moment (ms since the epoch). */
let saveBlockedUntil = 0;

export function geometrySaveBlocked(now = Date.now()): boolean {
  return now < saveBlockedUntil;
}

export function clearGeometrySaveBlock(): void {
  saveBlockedUntil = 0;
}
onPageReset(clearGeometrySaveBlock);

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function sizeFits(mode: LayoutMode, width: number): boolean {
  return mode === 'compact' ? width < 600 : width >= 900;
}

export async function resizeForLayout(mode: LayoutMode, win: AppWindow = currentWindow): Promise<void> {
  // The host answers each step with its own resize and move events: none of
  // them is the user's geometry, however long the steps take.
  const began = Date.now();
  saveBlockedUntil = Number.POSITIVE_INFINITY;
  try {
    // A geometry that stays stored is only restored at the next start: the resize goes on.
    await writeSetting('window.state', null).catch((error) => logError('window state reset failed', error));
    if (await win.isMaximized()) {
      await win.unmaximize();
      await pause(50);
    }
    if (await win.isFullscreen()) {
      await win.setFullscreen(false);
      await pause(200);
    }
    await win.setResizable(true);
    const { size, min } = LAYOUT_SIZES[mode];
    await win.setMinSize({ width: 0, height: 0 });
    await pause(40);
    await win.setSize(size);
    await pause(80);
    // A window manager may answer a resize late or not at all: ask again.
    for (const wait of [100, 200, 300]) {
      const inner = await win.innerSize();
      if (sizeFits(mode, inner.width)) break;
      await pause(wait);
      await win.setSize(size);
    }
    await win.setMinSize(min);
    await win.center();
  } catch (error) {
    logError('window resize failed', error);
  } finally {
    saveBlockedUntil = Math.max(began + 2000, Date.now() + 1000);
  }
}

export interface SavedGeometry {
  width: number;
  height: number;
  x: number;
  y: number;
}

/** A stored `window.state` worth restoring: big enough and not far off-screen. */
export function restorableGeometry(value: unknown): SavedGeometry | null {
  if (typeof value !== 'object' || value === null) return null;
  const g = value as Partial<Record<keyof SavedGeometry, unknown>>;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const [width, height, x, y] = [num(g.width), num(g.height), num(g.x), num(g.y)];
  if (width === null || height === null || x === null || y === null) return null;
  if (width < 380 || height < 560 || x <= -10_000 || y <= -10_000) return null;
  return { width, height, x, y };
}

/**
 * The window at start: the saved geometry when there is a valid one (with the
 * layout's minimum size), else the layout's own size. Sizing for the layout
 * first would overwrite the saved geometry before it could be read.
 */
export async function applyStartGeometry(mode: LayoutMode, win: AppWindow = currentWindow): Promise<void> {
  let saved: SavedGeometry | null = null;
  try {
    saved = restorableGeometry(await fetchSetting('window.state'));
  } catch (error) {
    logError('window state restore failed', error);
  }
  if (!saved) {
    await resizeForLayout(mode, win);
    return;
  }
  try {
    const { min } = LAYOUT_SIZES[mode];
    await win.setMinSize({ width: Math.min(min.width, saved.width), height: Math.min(min.height, saved.height) });
    await win.setSize({ width: saved.width, height: saved.height });
    await win.setPosition({ x: saved.x, y: saved.y });
  } catch (error) {
    logError('window state restore failed', error);
  }
}

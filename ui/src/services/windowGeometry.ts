// Sizing the main window for a layout. The host's window sizes are logical
// pixels already, so no scale factor is applied.
import { currentWindow, invoke, type AppWindow } from '../bridge/core';
import { logError } from '../lib/log';

export type LayoutMode = 'expanded' | 'compact';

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

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function sizeFits(mode: LayoutMode, width: number): boolean {
  return mode === 'compact' ? width < 600 : width >= 900;
}

export async function resizeForLayout(mode: LayoutMode, win: AppWindow = currentWindow): Promise<void> {
  saveBlockedUntil = Date.now() + 2000;
  try {
    await invoke('set_setting', { key: 'window.state', value: 'null' }).catch(() => {});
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
  }
}

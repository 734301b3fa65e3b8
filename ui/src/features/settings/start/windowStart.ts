// The main window's own start: the first frame that the rest waits for, the
// window's geometry kept, the appearance and the sounds' switches applied,
// the shown language shared with the core, and the program's opening counted.
import { i18n } from '../../../i18n';
import type { Lifetime } from '../../../lib/lifetime';
import { logWarn } from '../../../lib/log';
import { msSincePageStart } from '../../../lib/pageClock';
import { SETTING_DEFAULTS, type SettingKey } from '../../../lib/settingsKeys';
import { soundPlayer } from '../../../sounds/soundPlayer';
import { useLayoutStore } from '../store/layoutStore';
import { miscService } from '../api/miscService';
import { fetchSetting, writeSetting } from '../api/settings';
import { telemetryService } from '../api/telemetryService';
import { clearGeometrySaveBlock, geometrySaveBlocked } from '../api/windowGeometry';

export const AFTER_PAINT_MS = 50;
export const GEOMETRY_SAVE_MS = 500;

/**
 * Runs `fn` once the main window has drawn its first frame with its layout:
 * the second frame after the layout is known follows that frame's drawing,
 * and a short wait lets the page finish what it does right after it.
 */
export function afterFirstPaint(life: Lifetime, fn: () => void): void {
  const frame = (next: () => void) =>
    typeof requestAnimationFrame === 'function' ? requestAnimationFrame(next) : setTimeout(next, 0);
  const drawn = () => frame(() => frame(() => life.timeout(fn, AFTER_PAINT_MS)));
  if (useLayoutStore.getState().loaded) {
    drawn();
    return;
  }
  const stop = useLayoutStore.subscribe((state) => {
    if (!state.loaded) return;
    stop();
    drawn();
  });
  life.add(stop);
}

/** Counts the program's opening once the consent is known, and sends what is counted before the page goes. */
export function countOpening(life: Lifetime): void {
  void telemetryService.whenReady().then(() => {
    if (life.alive && telemetryService.isActive) telemetryService.capture('app_opened', { cold_start_ms: msSincePageStart() });
  });
  life.on(window, 'beforeunload', () => telemetryService.flush());
}

/** Saves the window's size and position a moment after the user last moved or resized it. */
export function startGeometrySave(life: Lifetime): void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const save = async () => {
    if (geometrySaveBlocked()) return;
    clearGeometrySaveBlock();
    try {
      await writeSetting('window.state', await miscService.windowGeometry());
    } catch {
      // A geometry that cannot be read is simply not saved.
    }
  };
  const later = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => void save(), GEOMETRY_SAVE_MS);
  };
  life.add(miscService.onGeometryChange(later));
  life.add(() => timer && clearTimeout(timer));
}

const FONT_SIZES: Record<string, string> = { small: '13px', medium: '14px', large: '16px' };

export async function applyAppearance(): Promise<void> {
  // An unreadable setting is its default.
  const read = <K extends SettingKey>(key: K) => fetchSetting(key).catch(() => SETTING_DEFAULTS[key]);
  const [font, ringtone, holdTone] = await Promise.all([
    read('appearance.fontSize'),
    read('notif.ringtone'),
    read('notif.holdTone'),
  ]);
  document.documentElement.style.fontSize = FONT_SIZES[String(font)] ?? '14px';
  if (String(ringtone) === 'false') soundPlayer.setEnabled(false);
  if (String(holdTone) === 'false') soundPlayer.setCallWaitingEnabled(false);
}

// The core raises some desktop notifications itself and titles them in the
// language it finds stored: the language the page shows is kept there, at
// each start (it may come from the system's preferences) and each change.
export function shareLanguage(life: Lifetime): void {
  const store = async () => {
    const shown = i18n.resolvedLanguage ?? i18n.language;
    if (!shown || !life.alive) return;
    try {
      if ((await fetchSetting('appearance.lang')) !== shown) await writeSetting('appearance.lang', shown);
    } catch (error) {
      logWarn('interface language not stored', error);
    }
  };
  const onChange = () => void store();
  i18n.on('languageChanged', onChange);
  life.add(() => i18n.off('languageChanged', onChange));
  void store();
}

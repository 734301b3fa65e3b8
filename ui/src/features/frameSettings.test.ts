// The settings behind the frame: security, theme and layout.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore } from '../test/fakeCore';
import { useLayoutStore } from './settings/store/layoutStore';
import { useSecurityStore } from './security/store/securityStore';
import { useThemeStore } from './settings/store/themeStore';
import { layoutChoice } from './settings/api/layout';
import { appLock } from './security/api/security';
import { LEGACY_THEME_KEY, themeChoice } from './settings/api/theme';

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore().install();
  useThemeStore.setState({ theme: 'dark', loaded: false });
  useLayoutStore.setState({ mode: 'expanded', loaded: false });
  useSecurityStore.setState({ loaded: false, isLocked: false, pinEnabled: false, lockOnStart: false, autoLockMinutes: 0 });
});
afterEach(() => {
  FakeCore.uninstall();
  vi.useRealTimers();
});

describe('securityStore', () => {
  it.each([
    ['nothing stored', {}, null, { pinEnabled: false, isLocked: false, lockOnStart: false, autoLockMinutes: 0 }],
    [
      'a PIN with lock on start',
      { 'security.lock_on_start': 'true', 'security.auto_lock_minutes': '5', 'security.require_for_history': 'true' },
      '1234',
      { pinEnabled: true, isLocked: true, autoLockMinutes: 5, requireForHistory: true },
    ],
    ['lock on start without a PIN', { 'security.lock_on_start': 'true' }, null, { isLocked: false }],
    [
      'texts that are not the JSON true, minutes not finite',
      { 'security.lock_on_start': '"true"', 'security.auto_lock_minutes': 'soon' },
      '1234',
      { lockOnStart: false, isLocked: false, autoLockMinutes: 0 },
    ],
  ])('loads %s', async (_name, settings, pin, expected) => {
    for (const [k, v] of Object.entries(settings)) core.settings.set(k, v);
    core.pin = pin;
    await appLock.load();
    expect(useSecurityStore.getState()).toMatchObject({ ...expected, loaded: true });
  });

  it('a failing PIN check counts as no PIN; locking needs one; the right PIN unlocks', async () => {
    core.fail('pin_is_set', 'keyring init: no service');
    await appLock.load();
    useSecurityStore.getState().lock();
    expect(useSecurityStore.getState().isLocked).toBe(false);

    await appLock.setPin('4321');
    useSecurityStore.getState().lock();
    expect(useSecurityStore.getState().isLocked).toBe(true);
    expect(await appLock.verifyAndUnlock('0000')).toBe(false);
    expect(useSecurityStore.getState().isLocked).toBe(true);
    expect(await appLock.verifyAndUnlock('4321')).toBe(true);
    expect(useSecurityStore.getState().isLocked).toBe(false);
  });

  it('setConfig writes each given field as JSON and passes a refusal on', async () => {
    await appLock.setConfig({ autoLockMinutes: 10, requireForHistory: true });
    expect(core.calls('set_setting')).toEqual([
      { key: 'security.auto_lock_minutes', value: '10' },
      { key: 'security.require_for_history', value: 'true' },
    ]);
    core.fail('set_setting', 'database is closed');
    await expect(appLock.setConfig({ lockOnStart: true })).rejects.toBe('database is closed');
  });
});

describe('themeStore', () => {
  it('a stored theme wins and the legacy entry stays untouched', async () => {
    core.settings.set('app.theme', '"light"');
    localStorage.setItem(LEGACY_THEME_KEY, JSON.stringify({ state: { theme: 'dark' } }));
    await themeChoice.load();
    expect(useThemeStore.getState()).toEqual(expect.objectContaining({ theme: 'light', loaded: true }));
    expect(localStorage.getItem(LEGACY_THEME_KEY)).not.toBeNull();
  });

  it('moves the legacy entry into the settings and removes it', async () => {
    localStorage.setItem(LEGACY_THEME_KEY, JSON.stringify({ state: { theme: 'light' }, version: 0 }));
    await themeChoice.load();
    expect(useThemeStore.getState().theme).toBe('light');
    expect(core.settings.get('app.theme')).toBe('"light"');
    expect(localStorage.getItem(LEGACY_THEME_KEY)).toBeNull();
  });

  it('removes an unreadable legacy entry and keeps the default', async () => {
    localStorage.setItem(LEGACY_THEME_KEY, '{broken');
    await themeChoice.load();
    expect(useThemeStore.getState()).toEqual(expect.objectContaining({ theme: 'dark', loaded: true }));
    expect(localStorage.getItem(LEGACY_THEME_KEY)).toBeNull();
    expect(core.calls('set_setting')).toEqual([]);
  });

  it('toggle stores the new theme; a failed store keeps it changed', async () => {
    await themeChoice.toggle();
    expect(core.settings.get('app.theme')).toBe('"light"');
    core.fail('set_setting', 'database is closed');
    await themeChoice.toggle();
    expect(useThemeStore.getState().theme).toBe('dark');
  });
});

describe('the reads before the first render', () => {
  const reads = (key: string) => core.calls('get_setting').filter((a) => a.key === key).length;

  it('give the layout and theme at once, and the loads that follow take them over', async () => {
    vi.useFakeTimers();
    core.settings.set('layout.mode', '"compact"');
    core.settings.set('app.theme', '"light"');
    await Promise.all([layoutChoice.readMode(), themeChoice.readTheme()]);
    expect(useLayoutStore.getState()).toEqual(expect.objectContaining({ mode: 'compact', loaded: true }));
    expect(useThemeStore.getState().theme).toBe('light');
    // Sizing the window is the load's.
    expect(core.calls('plugin:window|set_size')).toEqual([]);

    const loads = Promise.all([layoutChoice.load(), themeChoice.load()]);
    await vi.runAllTimersAsync();
    await loads;
    expect([reads('layout.mode'), reads('app.theme')]).toEqual([1, 1]);
    expect(core.calls('plugin:window|set_size').length).toBeGreaterThan(0);
    expect(useThemeStore.getState()).toEqual(expect.objectContaining({ theme: 'light', loaded: true }));

    // A later load reads again.
    core.settings.set('app.theme', '"dark"');
    await themeChoice.load();
    expect(useThemeStore.getState().theme).toBe('dark');
  });

  it('leave the defaults when the settings cannot be read', async () => {
    core.fail('get_setting', 'database is closed');
    await Promise.all([layoutChoice.readMode(), themeChoice.readTheme()]);
    expect(useLayoutStore.getState()).toEqual(expect.objectContaining({ mode: 'expanded', loaded: true }));
    expect(useThemeStore.getState().theme).toBe('dark');
    await Promise.all([layoutChoice.load(), themeChoice.load()]);
    expect([reads('layout.mode'), reads('app.theme')]).toEqual([1, 1]);
    expect(core.calls('plugin:window|set_size')).toEqual([]);
  });
});

describe('layoutStore', () => {
  it.each([
    ['absent', null, 'expanded', true],
    ['compact', '"compact"', 'compact', true],
    ['a plain text, as managed settings are stored', 'compact', 'compact', true],
    ['unparsable', '{"compact', 'expanded', false],
  ])('loads %s', async (_name, stored, mode, resized) => {
    vi.useFakeTimers();
    useLayoutStore.setState({ mode: 'expanded' });
    if (stored !== null) core.settings.set('layout.mode', stored);
    const done = layoutChoice.load();
    await vi.runAllTimersAsync();
    await done;
    expect(useLayoutStore.getState()).toEqual(expect.objectContaining({ mode, loaded: true }));
    expect(core.calls('plugin:window|set_size').length > 0).toBe(resized);
  });

  it('switching to compact stores the mode and sizes the window for it', async () => {
    vi.useFakeTimers();
    const done = layoutChoice.setMode('compact');
    await vi.runAllTimersAsync();
    await done;
    expect(core.settings.get('layout.mode')).toBe('"compact"');
    expect(core.settings.get('window.state')).toBe('null');
    const windowCalls = core.invocations.filter((i) => i.name.startsWith('plugin:window|set_') || i.name.endsWith('center'));
    expect(windowCalls.map((i) => [i.name.replace('plugin:window|', ''), i.args])).toEqual([
      ['set_resizable', { value: true }],
      ['set_min_size', { width: 0, height: 0 }],
      ['set_size', { width: 480, height: 720 }],
      ['set_min_size', { width: 380, height: 560 }],
      ['center', {}],
    ]);
  });

  it('asks again while the window manager keeps the old size, then gives up quietly', async () => {
    vi.useFakeTimers();
    core.on('plugin:window|inner_size', () => ({ width: 1200, height: 760 }));
    const done = layoutChoice.setMode('compact');
    await vi.runAllTimersAsync();
    await done;
    expect(core.calls('plugin:window|set_size')).toHaveLength(4);
    expect(core.calls('plugin:window|center')).toHaveLength(1);
  });

  it('a window that refuses to be sized is logged, and the mode still changes', async () => {
    vi.useFakeTimers();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    core.fail('plugin:window|set_resizable', 'plugin:window|set_resizable is not available');
    const done = layoutChoice.setMode('compact');
    await vi.runAllTimersAsync();
    await done;
    expect(useLayoutStore.getState().mode).toBe('compact');
    expect(errors).toHaveBeenCalledWith('window resize failed', 'plugin:window|set_resizable is not available');
  });
});

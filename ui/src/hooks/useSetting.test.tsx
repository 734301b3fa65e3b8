import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { loadSettingsCache, resetSettingsCache, settingsCache } from '../services/settingsCache';
import { FakeCore } from '../test/fakeCore';
import { legacyStorageKey, useSetting } from './useSetting';

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore().install();
  resetSettingsCache();
});
afterEach(() => FakeCore.uninstall());

const setters: Record<string, (v: unknown) => void> = {};
function Show({ k, fallback, id = k }: { k: string; fallback: unknown; id?: string }) {
  const [value, setValue] = useSetting<unknown>(k, fallback);
  setters[id] = setValue;
  return <output data-testid={id}>{JSON.stringify(value)}</output>;
}
const shown = (id: string) => screen.getByTestId(id).textContent;

describe('useSetting reading order', () => {
  it('cache, then a legacy entry, then the default', async () => {
    core.settings.set('net.stun', 'stun.corp.example');
    core.settings.set('audio.micVol', '55');
    localStorage.setItem(legacyStorageKey('audio.micVol'), '10');
    localStorage.setItem(legacyStorageKey('notif.popup'), 'false');
    await loadSettingsCache();
    render(
      <>
        <Show k="net.stun" fallback="stun.default" />
        <Show k="audio.micVol" fallback={80} />
        <Show k="notif.popup" fallback={true} />
        <Show k="rec.auto" fallback={false} />
      </>,
    );
    // A managed text stored plain by the core shows as itself.
    expect(shown('net.stun')).toBe('"stun.corp.example"');
    expect(shown('audio.micVol')).toBe('55');
    expect(shown('notif.popup')).toBe('false');
    expect(shown('rec.auto')).toBe('false');
    expect(core.calls('get_all_settings')).toHaveLength(1);
  });

  it('moves a legacy entry into the settings once, and leaves one that is not JSON', async () => {
    localStorage.setItem(legacyStorageKey('notif.popup'), 'false');
    localStorage.setItem(legacyStorageKey('notif.missed'), 'nope{');
    await loadSettingsCache();
    render(
      <>
        <Show k="notif.popup" fallback={true} />
        <Show k="notif.missed" fallback={true} />
      </>,
    );
    expect(shown('notif.popup')).toBe('false');
    expect(shown('notif.missed')).toBe('true');
    expect(core.calls('set_setting')).toEqual([{ key: 'notif.popup', value: 'false' }]);
    expect(localStorage.getItem(legacyStorageKey('notif.popup'))).toBeNull();
    expect(localStorage.getItem(legacyStorageKey('notif.missed'))).toBe('nope{');
    expect(settingsCache.values.get('notif.popup')).toBe('false');
  });

  it('a write shows at once, reaches another view without asking the core, and a refusal keeps it', async () => {
    core.fail('set_setting', 'setting is managed by provisioning: net.stun');
    await loadSettingsCache();
    const { unmount } = render(<Show k="net.stun" fallback="a" id="first" />);
    act(() => setters.first('stun.mine:3478'));
    expect(shown('first')).toBe('"stun.mine:3478"');
    unmount();
    render(<Show k="net.stun" fallback="a" id="second" />);
    expect(shown('second')).toBe('"stun.mine:3478"');
    expect(core.calls('set_setting')).toEqual([{ key: 'net.stun', value: '"stun.mine:3478"' }]);
    expect(core.calls('get_all_settings')).toHaveLength(1);
  });

  it('a failed load leaves every view on its default and marks the cache loaded', async () => {
    core.fail('get_all_settings', 'database is closed');
    await loadSettingsCache();
    await loadSettingsCache();
    expect(settingsCache.loaded).toBe(true);
    expect(core.calls('get_all_settings')).toHaveLength(1);
    render(<Show k="audio.ec" fallback={true} />);
    expect(shown('audio.ec')).toBe('true');
  });

  it('keeps the TURN password nowhere and drops its legacy entry', async () => {
    localStorage.setItem(legacyStorageKey('net.turnPass'), '"secret"');
    await loadSettingsCache();
    render(<Show k="net.turnPass" fallback="" />);
    expect(shown('net.turnPass')).toBe('""');
    act(() => setters['net.turnPass']('typed'));
    expect(shown('net.turnPass')).toBe('"typed"');
    expect(localStorage.getItem(legacyStorageKey('net.turnPass'))).toBeNull();
    expect(core.calls('set_setting')).toEqual([]);
    expect(settingsCache.values.has('net.turnPass')).toBe(false);
  });
});

import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { SettingKey } from '../../../lib/settingsKeys';
import { hasStoredSetting, legacyStorageKey, loadSettings, resetSettings, settingsLoaded, writeSetting } from '../api/settings';
import { FakeCore } from '../../../test/fakeCore';
import { collectToasts } from '../../../test/toasts';
import { withCallTexts } from '../../../test/callTexts';
import { useSetting } from './useSetting';
import { useProvisioningStore } from '../../provisioning/store/provisioningStore';

withCallTexts();
const toastTexts = collectToasts();

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore().install();
  resetSettings();
});
afterEach(() => FakeCore.uninstall());

const setters: Record<string, (v: never) => void> = {};
function Show({ k, id = k }: { k: SettingKey; id?: string }) {
  const [value, setValue] = useSetting(k);
  setters[id] = setValue as (v: never) => void;
  return <output data-testid={id}>{JSON.stringify(value)}</output>;
}
const shown = (id: string) => screen.getByTestId(id).textContent;
const set = (id: string, value: unknown) => act(() => setters[id](value as never));

describe('useSetting reading order', () => {
  it('cache, then a legacy entry, then the default', async () => {
    core.settings.set('net.stun', 'stun.corp.example');
    core.settings.set('audio.micVol', '55');
    localStorage.setItem(legacyStorageKey('audio.micVol'), '10');
    localStorage.setItem(legacyStorageKey('notif.popup'), 'false');
    await loadSettings();
    render(
      <>
        <Show k="net.stun" />
        <Show k="audio.micVol" />
        <Show k="notif.popup" />
        <Show k="rec.auto" />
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
    await loadSettings();
    render(
      <>
        <Show k="notif.popup" />
        <Show k="notif.missed" />
      </>,
    );
    expect(shown('notif.popup')).toBe('false');
    expect(shown('notif.missed')).toBe('true');
    expect(core.calls('set_setting')).toEqual([{ key: 'notif.popup', value: 'false' }]);
    expect(localStorage.getItem(legacyStorageKey('notif.popup'))).toBeNull();
    expect(localStorage.getItem(legacyStorageKey('notif.missed'))).toBe('nope{');
    expect(hasStoredSetting('notif.popup')).toBe(true);
  });

  it('a write shows at once and reaches every view of the key, from a view or from a flow', async () => {
    await loadSettings();
    render(
      <>
        <Show k="audio.input" id="first" />
        <Show k="audio.input" id="second" />
      </>,
    );
    set('first', 'Headset');
    expect(shown('second')).toBe('"Headset"');
    await act(() => writeSetting('audio.input', 'USB Mic'));
    expect(shown('first')).toBe('"USB Mic"');
    expect(core.calls('set_setting')).toEqual([
      { key: 'audio.input', value: '"Headset"' },
      { key: 'audio.input', value: '"USB Mic"' },
    ]);
    expect(core.calls('get_all_settings')).toHaveLength(1);
  });

  it('a refused write shows the core text and puts the stored value back', async () => {
    core.settings.set('net.stun', '"stun.managed:3478"');
    core.fail('set_setting', 'setting is managed by provisioning: net.stun');
    await loadSettings();
    render(<Show k="net.stun" id="first" />);
    set('first', 'stun.mine:3478');
    await act(async () => {});
    expect(shown('first')).toBe('"stun.managed:3478"');
    expect(toastTexts().map((t) => t.kind)).toEqual(['error']);
    expect(toastTexts()[0].text).toContain('setting is managed by provisioning: net.stun');
  });

  it('a failed load leaves every view on its default and marks the cache loaded', async () => {
    core.fail('get_all_settings', 'database is closed');
    await loadSettings();
    await loadSettings();
    expect(settingsLoaded()).toBe(true);
    expect(core.calls('get_all_settings')).toHaveLength(1);
    render(<Show k="audio.ec" />);
    expect(shown('audio.ec')).toBe('true');
  });

  it('keeps the TURN password nowhere and drops its legacy entry', async () => {
    localStorage.setItem(legacyStorageKey('net.turnPass'), '"secret"');
    await loadSettings();
    render(<Show k="net.turnPass" />);
    expect(shown('net.turnPass')).toBe('""');
    set('net.turnPass', 'typed');
    expect(shown('net.turnPass')).toBe('"typed"');
    expect(localStorage.getItem(legacyStorageKey('net.turnPass'))).toBeNull();
    expect(core.calls('set_setting')).toEqual([]);
    expect(hasStoredSetting('net.turnPass')).toBe(false);
  });
});

describe('managed keys', () => {
  it('a key the provisioning document pins keeps its stored value, is never written and says it is managed', async () => {
    core.settings.set('notif.popup', 'true');
    await loadSettings();
    useProvisioningStore.setState({ managedSettings: { 'notif.popup': true } });
    let setPopup: (v: boolean) => void = () => undefined;
    function Managed() {
      const [value, set, managed] = useSetting('notif.popup');
      setPopup = set;
      return <output data-testid="managed">{`${value}/${managed}`}</output>;
    }
    render(<Managed />);
    act(() => setPopup(false));
    expect(shown('managed')).toBe('true/true');
    expect(core.calls('set_setting')).toEqual([]);
    useProvisioningStore.setState({ managedSettings: {} });
  });
});

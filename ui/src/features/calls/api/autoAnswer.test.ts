import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { useAutoAnswerStore } from '../store/autoAnswerStore';
import { useProvisioningStore } from '../../provisioning/store/provisioningStore';
import { autoAnswer } from './autoAnswer';

let core: FakeCore;
const START = { enabled: false, delaySeconds: 3, loaded: false, lockedEnabled: false, lockedDelay: false };

beforeEach(() => {
  core = new FakeCore().install();
  useAutoAnswerStore.setState(START);
  useProvisioningStore.setState({ managedSettings: {} });
});
afterEach(() => FakeCore.uninstall());

async function loadWith(settings: Record<string, string>, managed: Record<string, unknown> = {}) {
  for (const [k, v] of Object.entries(settings)) core.settings.set(k, v);
  useProvisioningStore.setState({ managedSettings: managed });
  await autoAnswer.load();
  return useAutoAnswerStore.getState();
}

describe('autoAnswerStore', () => {
  it.each([
    ['nothing stored', {}, false, 3],
    ['stored on with a delay', { 'notif.autoAnswer': 'true', 'notif.autoDelay': '7' }, true, 7],
    ['a delay of 0', { 'notif.autoDelay': '0' }, false, 3],
    ['a delay that is no number', { 'notif.autoDelay': 'soon' }, false, 3],
    // The 1 to 60 limit belongs to the setter: a stored value is read as it is.
    ['a delay above the maximum', { 'notif.autoAnswer': 'true', 'notif.autoDelay': '90' }, true, 90],
  ])('loads %s', async (_name, settings, enabled, delay) => {
    const s = await loadWith(settings);
    expect([s.enabled, s.delaySeconds, s.lockedEnabled, s.lockedDelay]).toEqual([enabled, delay, false, false]);
    expect(core.calls('set_auto_answer').at(-1)).toEqual({ delaySeconds: enabled ? delay : null });
  });

  it('managed values win and lock both controls', async () => {
    const s = await loadWith(
      { 'notif.autoAnswer': 'false', 'notif.autoDelay': '9' },
      { 'notif.autoAnswer': true, 'notif.autoDelay': 5 },
    );
    expect(s).toMatchObject({ enabled: true, delaySeconds: 5, lockedEnabled: true, lockedDelay: true });
    expect(core.calls('set_auto_answer').at(-1)).toEqual({ delaySeconds: 5 });
    await autoAnswer.setEnabled(false);
    await autoAnswer.setDelaySeconds(10);
    await autoAnswer.toggle();
    expect(useAutoAnswerStore.getState()).toMatchObject({ enabled: true, delaySeconds: 5 });
    expect(core.calls('set_setting')).toEqual([]);
  });

  it.each([
    [90, '60'],
    [60, '60'],
    [0.4, '1'],
    [12.6, '13'],
  ])('setDelaySeconds %s stores %s', async (input, stored) => {
    await loadWith({});
    await autoAnswer.setDelaySeconds(input);
    expect(core.settings.get('notif.autoDelay')).toBe(stored);
    // Off: the delay is not sent.
    expect(core.calls('set_auto_answer')).toEqual([{ delaySeconds: null }]);
  });

  it('a delay that is no number changes nothing and sends nothing', async () => {
    await loadWith({ 'notif.autoAnswer': 'true', 'notif.autoDelay': '8' });
    await autoAnswer.setDelaySeconds(Number.NaN);
    expect(useAutoAnswerStore.getState().delaySeconds).toBe(8);
    expect(core.calls('set_setting')).toEqual([]);
    expect(core.calls('set_auto_answer')).toEqual([{ delaySeconds: 8 }]);
  });

  it('toggling on stores plain true and sends the delay; a refused write is undone and reported', async () => {
    await loadWith({ 'notif.autoDelay': '4' });
    await autoAnswer.toggle();
    expect(useAutoAnswerStore.getState().enabled).toBe(true);
    expect(core.calls('set_setting')).toEqual([{ key: 'notif.autoAnswer', value: 'true' }]);
    expect(core.calls('set_auto_answer').at(-1)).toEqual({ delaySeconds: 4 });

    core.fail('set_setting', 'setting is managed by provisioning: notif.autoAnswer');
    const sent = core.calls('set_auto_answer').length;
    await expect(autoAnswer.toggle()).rejects.toBe('setting is managed by provisioning: notif.autoAnswer');
    expect(useAutoAnswerStore.getState().enabled).toBe(true);
    expect(core.calls('set_auto_answer')).toHaveLength(sent);
  });

  it('a reload of the provisioning state reloads it once it has loaded', async () => {
    await loadWith({});
    useProvisioningStore.setState({ managedSettings: { 'notif.autoAnswer': 'true' } });
    await new Promise((r) => setTimeout(r, 0));
    expect(useAutoAnswerStore.getState()).toMatchObject({ enabled: true, lockedEnabled: true });
  });
});

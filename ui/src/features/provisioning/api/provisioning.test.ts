import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { FEATURE_DEFAULTS, parseFeatures, useProvisioningStore } from '../store/provisioningStore';
import { provisioning } from './provisioning';

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore().install();
  useProvisioningStore.setState({ features: {}, settingsTabs: null, managedSettings: {}, config: null, loaded: false });
});
afterEach(() => FakeCore.uninstall());

describe('parseFeatures', () => {
  it.each([
    ['not a record', 'dnd', {}, null],
    ['a list', [true], {}, null],
    ['booleans kept, texts and unknown names dropped', { dnd: false, video: 'no', extra: true }, { dnd: false }, null],
    ['text tab items kept', { settings_tabs: ['network', 7] }, {}, ['network']],
    ['tabs that are no list', { settings_tabs: 'network' }, {}, null],
  ])('%s', (_name, value, features, tabs) => {
    expect(parseFeatures(value)).toEqual({ features, settingsTabs: tabs });
  });
});

describe('provisioningStore', () => {
  it('reads features with defaults, tabs, managed settings and the admin password flag', async () => {
    core.on('provisioning_get_state', () => ({
      hasConfig: true,
      managed: true,
      url: 'https://prov.example/a.json',
      lastSyncAt: '1700000000',
      syncIntervalMinutes: 30,
      features: { dnd: false, video: 'no', settings_tabs: ['network', 7] },
      config: { admin_password: '[REDACTED]' },
      managedSettings: { 'notif.autoAnswer': true },
    }));
    await provisioning.load();
    const s = useProvisioningStore.getState();
    expect(s.isFeatureEnabled('dnd')).toBe(false);
    expect(s.isFeatureEnabled('video')).toBe(FEATURE_DEFAULTS.video);
    expect(s.isFeatureEnabled('dialpad_only')).toBe(false);
    expect(s.isTabAllowed('network')).toBe(true);
    expect(s.isTabAllowed('audio')).toBe(false);
    expect(s.hasAdminPassword()).toBe(true);
    expect(s.isSettingManaged('notif.autoAnswer')).toBe(true);
    expect(s.managedSettingValue('notif.autoAnswer')).toBe(true);
    expect(s.managedSettingValue('notif.autoDelay')).toBe(null);
    expect(s).toMatchObject({ loaded: true, managed: true, syncIntervalMinutes: 30 });
  });

  it('a failed load only marks it loaded; no tabs list allows every tab', async () => {
    core.fail('provisioning_get_state', 'database is closed');
    await provisioning.load();
    expect(useProvisioningStore.getState().loaded).toBe(true);
    expect(useProvisioningStore.getState().isTabAllowed('audio')).toBe(true);
  });

  it('a sync reports to analytics, also when it fails, and passes the failure on', async () => {
    core.settings.set('tel.enabled', 'true');
    const { telemetryService } = await import('../../settings');
    telemetryService.isActive = true;
    core.on('provisioning_sync', () => ({
      accountsImported: 1, contactsImported: 4, managed: true, features: null, source: 'url', url: 'https://prov.example/p.json',
    }));
    await provisioning.sync();
    core.fail('provisioning_sync', 'no provisioning url configured');
    await expect(provisioning.sync()).rejects.toBe('no provisioning url configured');
    await Promise.resolve();
    const events = core.calls('plugin:analytics|track_event');
    expect(events.map((e) => [e.event, (e.props as Record<string, unknown>).success])).toEqual([
      ['provisioning_synced', 1],
      ['provisioning_synced', 0],
    ]);
    expect((events[0].props as Record<string, unknown>).contacts_imported).toBe(4);
    telemetryService.isActive = false;
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { createTelemetryService, flattenProps } from './telemetryService';

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore().install();
});
afterEach(() => FakeCore.uninstall());

const sent = () => core.calls('plugin:analytics|track_event');
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('analytics consent gate', () => {
  it.each([
    [true, undefined, true],
    [true, 'false', false],
    [false, undefined, false],
    [false, 'true', false],
  ])('with an analytics service %s and consent stored %s, the user is asked: %s', async (available, stored, asks) => {
    core.analyticsAvailable = available;
    if (stored !== undefined) core.settings.set('tel.enabled', stored);
    const telemetry = createTelemetryService();
    await telemetry.init();
    expect(telemetry.asksConsent()).toBe(asks);
  });

  it('a core that cannot say whether it has an analytics service asks nothing', async () => {
    core.fail('telemetry_available', 'Command telemetry_available not found');
    const telemetry = createTelemetryService();
    await telemetry.init();
    expect(telemetry.asksConsent()).toBe(false);
  });

  it.each([['unset', undefined], ['denied', 'false'], ['unset', 'yes']])(
    'with consent %s (stored %s) nothing leaves, perf samples included',
    async (consent, stored) => {
      if (stored !== undefined) core.settings.set('tel.enabled', stored);
      const telemetry = createTelemetryService();
      await telemetry.init();
      expect(telemetry.consent).toBe(consent);
      telemetry.capture('app_opened', { cold_start_ms: 10 });
      telemetry.flush();
      await telemetry.samplePerf({ in_call: true });
      await settle();
      expect(sent()).toEqual([]);
      expect(core.calls('telemetry_get_perf')).toEqual([]);
    },
  );

  it('makes the installation id once, as plain text, and carries it after consent', async () => {
    const first = createTelemetryService();
    await first.init();
    const id = core.settings.get('tel.installId')!;
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await first.setConsent(true);
    expect(core.settings.get('tel.enabled')).toBe('true');

    const next = createTelemetryService();
    await next.init();
    expect(next.installId).toBe(id);
    expect(next.isActive).toBe(true);
    await next.samplePerf({ in_call: true });
    next.capture('dnd_toggled', { enabled: false });
    await settle();
    expect(sent()).toEqual([
      { event: 'perf_sample', props: { mem_mb: 123.5, cpu_pct: 1.2, in_call: 1, install_id: id } },
      { event: 'dnd_toggled', props: { enabled: 0, install_id: id } },
    ]);
    expect(core.calls('set_setting').filter((s) => s.key === 'tel.installId')).toHaveLength(1);
  });

  it('unreadable settings count as absent and a refused event is ignored', async () => {
    core.fail('get_setting', 'database is closed').fail('plugin:analytics|track_event', 'analytics is off');
    const telemetry = createTelemetryService();
    let ready = false;
    void telemetry.whenReady().then(() => (ready = true));
    await telemetry.init();
    await settle();
    expect([telemetry.consent, ready]).toEqual(['unset', true]);
    await telemetry.setConsent(true);
    expect(() => telemetry.capture('agent_logged_out')).not.toThrow();
  });
});

it('flattens properties for the analytics plug-in', () => {
  expect(
    flattenProps({ a: null, b: undefined, c: 'x', d: 2.5, e: true, f: false, g: ['hold', 'mute'], h: { k: 1 } }),
  ).toEqual({ c: 'x', d: 2.5, e: 1, f: 0, g: 'hold,mute', h: '{"k":1}' });
});

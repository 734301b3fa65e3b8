import { describe, expect, it } from 'vitest';
import { callEndedProperties, lossPercent, type EndStats } from './callReport';

const stats: EndStats = {
  codec: 'PCMU',
  clockRate: 8000,
  rxPackets: 997,
  rxLoss: 3,
  rxJitterMeanUs: 12345,
  rxJitterMaxUs: 40050,
  rttMeanUs: 0,
};

describe('lossPercent', () => {
  it.each([
    [{ rxPackets: 997, rxLoss: 3 }, 0.3],
    [{ rxPackets: 2, rxLoss: 1 }, 33.33],
    [{ rxPackets: 500, rxLoss: 0 }, 0],
    [{ rxPackets: 0, rxLoss: 5 }, null],
    [null, null],
  ])('%j gives %j', (input, expected) => {
    expect(lossPercent(input)).toBe(expected);
  });
});

describe('callEndedProperties', () => {
  it('takes the call information before the statistics and rounds the media figures', () => {
    const props = callEndedProperties(
      { direction: 'outbound', startedAt: 0, answeredAt: 1000, features: new Set(['hold', 'mute']) },
      stats,
      { codec: 'opus', clockRate: 48000, transport: 'udp' },
      63_600,
    );
    expect(props).toEqual({
      direction: 'outbound',
      duration_s: 63,
      answered: true,
      codec: 'opus',
      transport: 'udp',
      clock_rate: 48000,
      jitter_mean_ms: 12.3,
      jitter_max_ms: 40.1,
      rtt_mean_ms: 0,
      packet_loss_pct: 0.3,
      rx_packets: 997,
      features_used: ['hold', 'mute'],
    });
  });

  it('gives nulls without either query and no duration for an unanswered call', () => {
    expect(callEndedProperties({ direction: 'inbound', startedAt: 0, features: [] }, null, null, 9000)).toEqual({
      direction: 'inbound',
      duration_s: 0,
      answered: false,
      codec: null,
      transport: null,
      clock_rate: null,
      jitter_mean_ms: null,
      jitter_max_ms: null,
      rtt_mean_ms: null,
      packet_loss_pct: null,
      rx_packets: null,
      features_used: [],
    });
  });

  it('falls back to the statistics for codec and clock rate', () => {
    const props = callEndedProperties({ direction: 'outbound', startedAt: 0, answeredAt: 0, features: [] }, stats, null, 0);
    expect([props.codec, props.clock_rate, props.transport]).toEqual(['PCMU', 8000, null]);
  });
});

// The analytics record of a call's end, from what the core still knew of
// its media when asked. Either query may have failed (the core drops a call
// once it reports the end), so every figure may be null.
import type { CallDirection } from '../bridge/commands';

export interface EndStats {
  codec: string | null;
  clockRate: number | null;
  rxPackets: number;
  rxLoss: number;
  rxJitterMeanUs: number;
  rxJitterMaxUs: number;
  rttMeanUs: number;
}

export interface EndInfo {
  codec: string | null;
  clockRate: number | null;
  transport: string | null;
}

export interface EndedCall {
  direction: Exclude<CallDirection, 'missed'>;
  startedAt: number;
  answeredAt?: number;
  features: Iterable<string>;
}

export interface CallEndedProps {
  direction: EndedCall['direction'];
  duration_s: number;
  answered: boolean;
  codec: string | null;
  transport: string | null;
  clock_rate: number | null;
  jitter_mean_ms: number | null;
  jitter_max_ms: number | null;
  rtt_mean_ms: number | null;
  packet_loss_pct: number | null;
  rx_packets: number | null;
  features_used: string[];
}

const round = (value: number, places: number) => {
  const f = 10 ** places;
  return Math.round(value * f) / f;
};

export function lossPercent(stats: Pick<EndStats, 'rxPackets' | 'rxLoss'> | null): number | null {
  const received = stats?.rxPackets ?? 0;
  if (!stats || received <= 0) return null;
  return round((100 * stats.rxLoss) / (received + stats.rxLoss), 2);
}

export function callEndedProperties(
  call: EndedCall,
  stats: EndStats | null,
  info: EndInfo | null,
  now: number,
): CallEndedProps {
  const answered = call.answeredAt !== undefined;
  const received = stats?.rxPackets ?? 0;
  const micros = (value: number | undefined) => (stats && value !== undefined ? round(value / 1000, 1) : null);
  return {
    direction: call.direction,
    duration_s: answered ? Math.round((now - (call.answeredAt as number)) / 1000) : 0,
    answered,
    codec: info?.codec ?? stats?.codec ?? null,
    transport: info?.transport ?? null,
    clock_rate: info?.clockRate ?? stats?.clockRate ?? null,
    jitter_mean_ms: micros(stats?.rxJitterMeanUs),
    jitter_max_ms: micros(stats?.rxJitterMaxUs),
    rtt_mean_ms: micros(stats?.rttMeanUs),
    packet_loss_pct: lossPercent(stats),
    rx_packets: received === 0 ? null : received,
    features_used: [...call.features],
  };
}

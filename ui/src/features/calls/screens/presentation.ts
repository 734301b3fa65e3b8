// How a call and its media figures read on the call views.
import type { CallQuality, StreamStats } from '../../../bridge/commands';
import { formatDuration } from '../../../lib/formatDuration';
import type { CallState, UiCall } from '../store/callStore';

type Translate = (key: string, options?: Record<string, unknown>) => string;

const STATE_KEYS: Partial<Record<CallState, string>> = {
  calling: 'call.calling',
  ringing: 'call.ringing',
  incoming: 'call.incoming',
  held: 'call.held',
  ended: 'call.ended',
};

export function elapsedMs(call: Pick<UiCall, 'state' | 'startedAt'>, now: number): number {
  return call.state === 'active' || call.state === 'held' ? Math.max(0, now - call.startedAt) : 0;
}

/** The state line of a call; the running time while it is active. */
export function callStateText(t: Translate, call: Pick<UiCall, 'state' | 'startedAt'>, now: number): string {
  if (call.state === 'active') return formatDuration(elapsedMs(call, now));
  const key = STATE_KEYS[call.state];
  return key ? t(key) : '';
}

/** The name shown for a call: the remote name, else the number. */
export function callTitle(call: Pick<UiCall, 'remoteName' | 'remoteNumber'>): string {
  return call.remoteName || call.remoteNumber;
}

// The core's estimate; a call whose information could not be read ('') looks unknown too.
export type QualityTier = Exclude<CallQuality, ''>;

export interface TierLook {
  color: string;
  low: number;
  high: number;
  /** Seconds per swing; null for no movement. */
  period: number | null;
}

export const TIERS: Record<QualityTier, TierLook> = {
  excellent: { color: 'bg-emerald-500', low: 0.35, high: 1, period: 0.65 },
  good: { color: 'bg-emerald-500', low: 0.4, high: 0.95, period: 0.75 },
  fair: { color: 'bg-amber-500', low: 0.35, high: 0.8, period: 0.9 },
  poor: { color: 'bg-orange-500', low: 0.3, high: 0.65, period: 1.2 },
  bad: { color: 'bg-red-500', low: 0.3, high: 0.55, period: 1.5 },
  unknown: { color: 'bg-zinc-400', low: 0.45, high: 0.45, period: null },
};

export function qualityTier(stats: StreamStats | null): QualityTier {
  return stats?.quality || 'unknown';
}

const ms1 = (us: number) => (us / 1000).toFixed(1);

/** The badge's tooltip lines. */
export function qualityTooltip(t: Translate, stats: StreamStats | null): string[] {
  const tier = qualityTier(stats);
  const lines = [`${t('call.quality.label')}: ${t(`call.quality.tier.${tier}`)}`];
  lines.push(stats?.mos != null ? `MOS ${stats.mos.toFixed(2)}` : t('call.quality.warming'));
  if (stats) {
    if (stats.rxLossPct != null) lines.push(`${t('call.quality.loss')} ${stats.rxLossPct.toFixed(1)}%`);
    if (Number.isFinite(stats.rxJitterMeanUs)) lines.push(`${t('call.quality.jitter')} ${ms1(stats.rxJitterMeanUs)} ms`);
    if (Number.isFinite(stats.rttMeanUs)) lines.push(`${t('call.quality.rtt')} ${ms1(stats.rttMeanUs)} ms`);
  }
  return lines;
}

export { ms1 as usToMs };

// One analytics record per call that entered through a dial or an arrival,
// kept outside the store: nothing renders from it and nothing persists it.
import type { CallDirection } from '../../../bridge/commands';
import { telemetryService, type AnalyticsEvents } from '../../settings';
import { onPageReset } from '../../../lib/pageState';

export interface CallTelemetryRecord {
  direction: Exclude<CallDirection, 'missed'>;
  startedAt: number;
  answeredAt?: number;
  endedReported: boolean;
  features: Set<string>;
}

export const callTelemetry = new Map<string, CallTelemetryRecord>();
onPageReset(() => callTelemetry.clear());

export function startCallTelemetry(callId: string, direction: CallTelemetryRecord['direction']): void {
  callTelemetry.set(callId, { direction, startedAt: Date.now(), endedReported: false, features: new Set() });
}

export function markCallFeature(callId: string, feature: string): void {
  const record = callTelemetry.get(callId);
  record?.features.add(feature);
  // Without a record the direction is left out, not guessed.
  const props = record ? { feature, direction: record.direction } : { feature };
  telemetryService.capture('call_feature_used', props as AnalyticsEvents['call_feature_used']);
}

// The SIP ladder's rules: endpoints, colours, labels, peer counting,
// filters and the bounded list of kept entries.

import type { SipTraceEntry } from '../bridge/commands';

// The core's trace entry, as the bridge describes it.
export type TraceEntry = SipTraceEntry;

/** An entry as the view keeps it: numbered locally on arrival. */
export interface KeptEntry extends TraceEntry {
  seq: number;
}

export const TRACE_CAP = 500;

export type TraceColour =
  | 'fuchsia' | 'orange' | 'red' | 'amber' | 'emerald' | 'sky'
  | 'blue' | 'violet' | 'zinc' | 'teal' | 'indigo';

export function endpointText(host: string | null | undefined, port: number | null | undefined): string {
  if (!host) return '?';
  return port != null ? `${host}:${port}` : host;
}

export function sourceEndpoint(e: TraceEntry): string {
  return endpointText(e.srcHost, e.srcPort);
}

export function destinationEndpoint(e: TraceEntry): string {
  return endpointText(e.dstHost, e.dstPort);
}

export function localEndpoint(e: TraceEntry): string {
  return e.direction === 'tx' ? sourceEndpoint(e) : destinationEndpoint(e);
}

export function remoteEndpoint(e: TraceEntry): string {
  return e.direction === 'tx' ? destinationEndpoint(e) : sourceEndpoint(e);
}

const INDIGO_METHODS = new Set(['SUBSCRIBE', 'NOTIFY', 'PUBLISH', 'MESSAGE', 'REFER', 'UPDATE', 'PRACK']);

export function traceColour(e: TraceEntry): TraceColour {
  if (e.kind === 'response') {
    const s = e.statusCode ?? 0;
    if (s >= 600) return 'fuchsia';
    if (s >= 500) return 'orange';
    if (s >= 400) return 'red';
    if (s >= 300) return 'amber';
    if (s >= 200) return 'emerald';
    return 'sky';
  }
  const m = (e.method ?? '').toUpperCase();
  if (m === 'INVITE') return 'blue';
  if (m === 'REGISTER') return 'violet';
  if (m === 'BYE' || m === 'CANCEL') return 'red';
  if (m === 'OPTIONS' || m === 'INFO') return 'teal';
  if (INDIGO_METHODS.has(m)) return 'indigo';
  return 'zinc';
}

export function traceLabel(e: TraceEntry): string {
  if (e.kind === 'response') return `${e.statusCode ?? 0} ${e.reason ?? ''}`.trim();
  return e.method || 'REQUEST';
}

export function cseqText(e: TraceEntry): string | null {
  if (e.cseqNumber == null) return null;
  return `${e.cseqNumber} ${e.cseqMethod ?? ''}`.trim();
}

/**
 * The local endpoint met most often and the remote endpoints by count, most
 * frequent first; ties keep the order of first appearance; "?" is never counted.
 */
export function countEndpoints(entries: readonly TraceEntry[]): { local: string | null; peers: string[] } {
  const locals = new Map<string, number>();
  const remotes = new Map<string, number>();
  for (const e of entries) {
    const l = localEndpoint(e);
    const r = remoteEndpoint(e);
    if (l !== '?') locals.set(l, (locals.get(l) ?? 0) + 1);
    if (r !== '?') remotes.set(r, (remotes.get(r) ?? 0) + 1);
  }
  // Maps iterate in insertion order and the sort is stable, so ties stay first-met first.
  const byCount = (m: Map<string, number>) => [...m.entries()].sort((a, b) => b[1] - a[1]).map(([k]) => k);
  return { local: byCount(locals)[0] ?? null, peers: byCount(remotes) };
}

export interface TraceFilters {
  direction: 'all' | 'rx' | 'tx';
  kind: 'all' | 'request' | 'response';
  peer: string; // 'all' or one remote endpoint
}

export const ALL_FILTERS: TraceFilters = { direction: 'all', kind: 'all', peer: 'all' };

export function passesFilters(e: TraceEntry, f: TraceFilters): boolean {
  return (f.direction === 'all' || e.direction === f.direction)
    && (f.kind === 'all' || e.kind === f.kind)
    && (f.peer === 'all' || remoteEndpoint(e) === f.peer);
}

/** The kept list after new entries arrive: numbered from `nextSeq`, the oldest dropped beyond the cap. */
export function appendEntries(
  kept: readonly KeptEntry[],
  arriving: readonly TraceEntry[],
  nextSeq: number,
  cap = TRACE_CAP,
): { kept: KeptEntry[]; nextSeq: number } {
  const numbered = arriving.map((e, i) => ({ ...e, seq: nextSeq + i }));
  const all = kept.concat(numbered);
  return { kept: all.length > cap ? all.slice(all.length - cap) : all, nextSeq: nextSeq + arriving.length };
}

/** Hours, minutes and seconds with two digits and milliseconds with three, in local time. */
export function clockTime(ms: number): string {
  const d = new Date(ms);
  const p = (n: number, w = 2) => String(n).padStart(w, '0');
  return `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}.${p(d.getMilliseconds(), 3)}`;
}

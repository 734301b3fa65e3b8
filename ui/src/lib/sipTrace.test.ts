import { describe, expect, it } from 'vitest';
import {
  appendEntries, countEndpoints, cseqText, passesFilters, remoteEndpoint, traceColour, traceLabel,
  type KeptEntry, type TraceEntry,
} from './sipTrace';

function entry(over: Partial<TraceEntry>): TraceEntry {
  return {
    timestampMs: 0, direction: 'tx', kind: 'request', method: 'REGISTER', statusCode: null, reason: null,
    cseqNumber: 1, cseqMethod: 'REGISTER', callId: 'c', transport: 'UDP',
    srcHost: '10.0.0.1', srcPort: 5060, dstHost: '10.0.0.9', dstPort: 5060, raw: '', ...over,
  };
}
const resp = (statusCode: number | null, reason: string | null = 'X') => entry({ kind: 'response', method: null, statusCode, reason });
const req = (method: string | null) => entry({ method });

describe('trace colours and labels', () => {
  it.each([
    [resp(603), 'fuchsia', '603 X'], [resp(503), 'orange', '503 X'], [resp(486), 'red', '486 X'],
    [resp(302), 'amber', '302 X'], [resp(200, 'OK '), 'emerald', '200 OK'], [resp(180), 'sky', '180 X'],
    [resp(null, 'Odd'), 'sky', '0 Odd'], [resp(100, null), 'sky', '100'],
    [req('invite'), 'blue', 'invite'], [req('REGISTER'), 'violet', 'REGISTER'], [req('BYE'), 'red', 'BYE'],
    [req('Cancel'), 'red', 'Cancel'], [req('ACK'), 'zinc', 'ACK'], [req('OPTIONS'), 'teal', 'OPTIONS'],
    [req('INFO'), 'teal', 'INFO'], [req('prack'), 'indigo', 'prack'], [req('NOTIFY'), 'indigo', 'NOTIFY'],
    [req('FOO'), 'zinc', 'FOO'], [req(null), 'zinc', 'REQUEST'],
  ])('%#: %o', (e, colour, label) => {
    expect(traceColour(e)).toBe(colour);
    expect(traceLabel(e)).toBe(label);
  });
  it('writes the CSeq only when it has a number', () => {
    expect(cseqText(entry({ cseqNumber: 7, cseqMethod: 'INVITE' }))).toBe('7 INVITE');
    expect(cseqText(entry({ cseqNumber: 7, cseqMethod: null }))).toBe('7');
    expect(cseqText(entry({ cseqNumber: null }))).toBeNull();
  });
});

describe('peer counting and filters', () => {
  const a = '10.0.0.9:5060';
  const b = '10.0.0.7';
  const list = [
    entry({ direction: 'tx', dstHost: '10.0.0.7', dstPort: null }),
    entry({ direction: 'rx', srcHost: '10.0.0.9', srcPort: 5060, dstHost: '10.0.0.1', dstPort: 5060 }),
    entry({ direction: 'tx' }),
    entry({ direction: 'rx', srcHost: null, srcPort: null, dstHost: '10.0.0.1' }),
    entry({ direction: 'tx', srcHost: null, dstHost: '10.0.0.7', dstPort: null }),
  ];
  it('counts endpoints without "?", most frequent first, ties first-met first', () => {
    expect(remoteEndpoint(list[3])).toBe('?');
    expect(countEndpoints(list)).toEqual({ local: '10.0.0.1:5060', peers: [b, a] });
    expect(countEndpoints(list.slice(0, 3))).toEqual({ local: '10.0.0.1:5060', peers: [a, b] });
    expect(countEndpoints([])).toEqual({ local: null, peers: [] });
  });
  it('shows with a peer filter only entries whose remote end is that peer, either direction', () => {
    const shown = list.filter((e) => passesFilters(e, { direction: 'all', kind: 'all', peer: a }));
    expect(shown).toEqual([list[1], list[2]]);
    expect(list.filter((e) => passesFilters(e, { direction: 'rx', kind: 'request', peer: 'all' }))).toEqual([list[1], list[3]]);
    expect(list.filter((e) => passesFilters(e, { direction: 'all', kind: 'response', peer: 'all' }))).toEqual([]);
  });
});

describe('the kept list', () => {
  it('the 501st entry drops the first from the list and from the counts', () => {
    const first = entry({ direction: 'tx', dstHost: 'gone.example', dstPort: 1 });
    const rest = Array.from({ length: 499 }, () => entry({}));
    let state = appendEntries([], [first, ...rest], 0);
    expect(state.kept).toHaveLength(500);
    expect(countEndpoints(state.kept).peers).toContain('gone.example:1');
    state = appendEntries(state.kept, [entry({ direction: 'tx', dstHost: 'new.example', dstPort: 2 })], state.nextSeq);
    expect(state.kept).toHaveLength(500);
    expect(state.kept[0].seq).toBe(1);
    expect(state.kept[499].seq).toBe(500);
    expect(state.nextSeq).toBe(501);
    expect(countEndpoints(state.kept).peers).toEqual(['10.0.0.9:5060', 'new.example:2']);
    const selected: KeptEntry | undefined = state.kept.find((e) => e.seq === 0);
    expect(selected).toBeUndefined();
  });
});

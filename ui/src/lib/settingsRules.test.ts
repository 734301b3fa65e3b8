import { describe, expect, it } from 'vitest';
import { visibleSettingsTabs } from './settingsTabs';
import { codecPriorities, DEFAULT_AUDIO_CODECS, engineCodecList, moveRow, type CodecRow } from './codecList';
import { compareVersions, downloadPercent, isCriticalUpdate } from './version';
import { filterPin, parseDelay, parseHeaders, parsePort } from './formInputs';
import { logLevelNumber, logsAsText } from './logLines';

describe('settings tab visibility', () => {
  const flags = (off: string[]) => (name: string) => !off.includes(name);
  it.each([
    { tabs: ['audio', 'system'], off: ['audio', 'system', 'video'], ids: ['audio', 'system'] },
    { tabs: ['system', 'network', 'nope'], off: [], ids: ['network', 'system'] },
    { tabs: [], off: [], ids: [] },
    { tabs: null, off: ['video'], ids: ['accounts', 'network', 'integrations', 'audio', 'recording', 'notifications', 'appearance', 'softkeys', 'diagnostics', 'security', 'system'] },
    { tabs: null, off: ['recording', 'softkeys', 'audio', 'security'], ids: ['accounts', 'network', 'integrations', 'audio', 'video', 'notifications', 'appearance', 'diagnostics', 'security', 'system'] },
  ])('list $tabs with $off off', ({ tabs, off, ids }) => {
    expect(visibleSettingsTabs(tabs, flags(off)).map((t) => t.id)).toEqual(ids);
  });
});

describe('codec priorities', () => {
  it('moving Speex to the top gives it 255 and keeps the disabled G.729 and L16 at 0', () => {
    let rows: CodecRow[] = [...DEFAULT_AUDIO_CODECS];
    for (let i = 6; i > 0; i--) rows = moveRow(rows, i, -1);
    expect(codecPriorities(rows)).toEqual([
      { codecId: 'speex', priority: 255 }, { codecId: 'opus', priority: 254 },
      { codecId: 'g722', priority: 253 }, { codecId: 'pcmu', priority: 252 },
      { codecId: 'pcma', priority: 251 }, { codecId: 'g729', priority: 0 },
      { codecId: 'gsm', priority: 249 }, { codecId: 'l16', priority: 0 },
    ]);
  });
  it('lists only the engine codecs: stored order kept, missing ones dropped, new ones added', () => {
    const stored = [
      { id: 'opus', label: 'Opus', enabled: true }, { id: 'speex', label: 'Speex', enabled: true },
      { id: 'ilbc', label: 'iLBC', enabled: true }, { id: 'pcma', label: 'G.711 A-law (PCMA)', enabled: false },
    ];
    expect(engineCodecList(stored, ['opus', 'pcmu', 'pcma', 'g722', 'speex', 'gsm', 'g729', 'l16']).map((r) => `${r.id}:${r.enabled}`)).toEqual([
      'opus:true', 'speex:true', 'pcma:false', 'g722:true', 'pcmu:true', 'g729:false', 'gsm:true', 'l16:false',
    ]);
    expect(engineCodecList(stored, ['pcmu', 'pcma', 'g722', 'speex', 'gsm', 'l16']).map((r) => r.id)).toEqual([
      'speex', 'pcma', 'g722', 'pcmu', 'gsm', 'l16',
    ]);
    expect(engineCodecList(undefined, ['pcmu', 'g722'])).toEqual(DEFAULT_AUDIO_CODECS.filter((r) => ['pcmu', 'g722'].includes(r.id)));
    expect(engineCodecList(undefined, [])).toEqual([]);
  });
  it('leaves the list unchanged when a row would leave it', () => {
    expect(moveRow(DEFAULT_AUDIO_CODECS, 0, -1)).toEqual(DEFAULT_AUDIO_CODECS);
    expect(moveRow(DEFAULT_AUDIO_CODECS, 7, 1)).toEqual(DEFAULT_AUDIO_CODECS);
  });
});

describe('versions', () => {
  it.each([
    ['1.2', '1.2.0', 0], ['0.9.6', '0.10.0', -1], ['1.0.0-beta.2', '1.0.0', 1],
    ['1.0.0+x', '1.0.0', 0], ['2', '1.99.99', 1], ['1.0.1', '1.0.1', 0],
  ])('%s against %s', (a, b, want) => {
    expect(compareVersions(a, b)).toBe(want);
    expect(compareVersions(b, a)).toBe(-want || 0);
  });
  it.each([
    [{ available: true, critical: false, current_version: '0.9.6', min_version: '0.10.0' }, true],
    [{ available: true, critical: true, current_version: '1.0.0', min_version: null }, true],
    [{ available: true, critical: false, current_version: '1.0.0', min_version: '1.0' }, false],
    [{ available: false, critical: true, current_version: '0.1', min_version: '9' }, false],
  ])('critical rule %#', (info, want) => expect(isCriticalUpdate(info)).toBe(want));
  it.each([[0, 0, 0], [50, 200, 25], [199, 200, 99], [300, 200, 100], [10, 0, 0]])(
    'downloaded %i of %i is %i%%', (d, t, p) => expect(downloadPercent(d, t)).toBe(p));
});

describe('form inputs', () => {
  it.each([
    ['12ab34', '1234'], ['abcd', ''], ['123456789', '12345678'], ['１２3', '3'], [' 4 5 ', '45'],
  ])('PIN %j keeps %j', (typed, kept) => expect(filterPin(typed)).toBe(kept));
  it.each([
    ['', 5060], ['abc', 5060], ['0', 5060], ['65536', 5060], ['99999', 5060], ['5061', 5061],
    [' 5080 ', 5080], ['50.6', 5060], ['-1', 5060], ['1', 1], ['65535', 65535],
  ])('port %j saves %i', (text, port) => expect(parsePort(text)).toBe(port));
  it.each([
    ['', {}], ['{bad', {}], ['[1]', {}], ['"x"', {}], ['null', {}],
    ['{"Authorization":"Bearer t","X-N":3}', { Authorization: 'Bearer t', 'X-N': '3' }],
  ])('headers %j', (text, want) => expect(parseHeaders(text)).toEqual(want));
  it.each([['0', null], ['75', 75], ['abc', null], ['5', 5], ['1.5', null], ['', null], ['60', 60], ['-3', null], ['1e2', null]])(
    'delay %j', (text, want) => expect(parseDelay(text)).toBe(want));
});

describe('logs', () => {
  it('copies every entry as one ISO-stamped line', () => {
    expect(logsAsText([
      { level: 'INFO', target: 'sip', message: 'registered', timestampMs: Date.UTC(2026, 2, 1, 10, 20, 30, 456) },
      { level: 'WARN', target: 'db', message: 'slow', timestampMs: 0 },
    ])).toBe('[2026-03-01T10:20:30.456Z] INFO sip: registered\n[1970-01-01T00:00:00.000Z] WARN db: slow');
  });
  it.each([['error', 1], ['warning', 2], ['info', 3], ['debug', 5], ['trace', 3]])(
    'level %s is %i', (name, n) => expect(logLevelNumber(name)).toBe(n));
});

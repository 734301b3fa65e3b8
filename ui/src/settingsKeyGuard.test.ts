// @vitest-environment node
// The settings key guard: every key of the settings table is declared once,
// by the core's table, in the generated bindings. A key the page reads or
// writes must be one of its rows, and no list of keys is kept by hand
// anywhere else in src: such a list is what drifts from the core.
import { describe, expect, it } from 'vitest';
import { settingRows } from './bridge/commands';

// Node's file calls, named here as the interface's type check has no Node types.
interface NodeFs {
  readFileSync(path: string, encoding: 'utf8'): string;
  readdirSync(path: string, options: { recursive: true; encoding: 'utf8' }): string[];
}
const { readFileSync, readdirSync } = (await import('node:fs' as string)) as NodeFs;
const src = decodeURIComponent(new URL('.', import.meta.url).pathname).replace(/\/$/, '');
const sources = Object.fromEntries(
  readdirSync(src, { recursive: true, encoding: 'utf8' })
    .filter((file) => /\.tsx?$/.test(file) && !/\.test\.tsx?$/.test(file) && file !== 'bridge/commands.ts')
    .map((file) => [file, readFileSync(`${src}/${file}`, 'utf8')]),
);

const tableKeys = new Set(settingRows.map((row) => row.key));
const areas = [...new Set(settingRows.map((row) => row.key.split('.')[0]))].join('|');

// The keys named where the page reaches the table: the settings service and
// hook, and the two settings commands.
const access = new RegExp(
  String.raw`\b(?:useSetting|fetchSetting|fetchStoredSetting|writeSetting|defaultOf)\(\s*'([^']+)'` +
    String.raw`|invoke\(\s*'[gs]et_setting'\s*,\s*\{\s*key:\s*'([^']+)'`,
  'g',
);
// Two or more key-like texts side by side in a list or a set.
const list = new RegExp(String.raw`(['"])(?:${areas})\.\w+\1(?:\s*,\s*(['"])(?:${areas})\.\w+\2)+`, 'g');

function unknownKeys(code: string): string[] {
  return [...code.matchAll(access)].map((m) => m[1] ?? m[2]).filter((key) => !tableKeys.has(key));
}

function handLists(code: string): string[] {
  return [...code.matchAll(list)].map((m) => m[0].replace(/\s+/g, ' '));
}

describe('settings key guard', () => {
  it.each([
    ["useSetting('net.stun')", []],
    ["fetchSetting('net.stunn')", ['net.stunn']],
    ["invoke('set_setting', { key: 'audio.gain', value: '1' })", ['audio.gain']],
    ["t('settings.audio.microphone')", []],
  ])('tells an unknown key in %j', (code, expected) => {
    expect(unknownKeys(code)).toEqual(expected);
  });

  it.each([
    ["new Set(['net.stun', 'net.ice'])", ["'net.stun', 'net.ice'"]],
    ["const keys = [\n  'audio.ec',\n  'audio.nr',\n];", ["'audio.ec', 'audio.nr'"]],
    ["useSetting('net.stun'); useSetting('net.ice');", []],
  ])('tells a hand list in %j', (code, expected) => {
    expect(handLists(code)).toEqual(expected);
  });

  it('finds only the table keys, and no hand list of them, in src', () => {
    expect(Object.keys(sources).length).toBeGreaterThan(100);
    const found = Object.entries(sources).flatMap(([file, code]) => [
      ...unknownKeys(code).map((key) => `${file}: unknown key ${key}`),
      ...handLists(code).map((text) => `${file}: hand list ${text}`),
    ]);
    expect(found).toEqual([]);
  });
});

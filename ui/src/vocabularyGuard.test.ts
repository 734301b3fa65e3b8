// @vitest-environment node
// The vocabulary guard: the core's closed sets of texts (call states,
// registration states, agent statuses, update phases...) are declared once,
// as the generated bindings' string unions. A union of their texts written
// anywhere else in src is a copy that the core's next change leaves behind.
import { describe, expect, it } from 'vitest';

// The interface's type check carries no Node types: the two calls used are
// named here. The files are read from disk, not through the bundler's glob
// imports, which would count every module as imported by this test and so
// hide a module that nothing else imports.
interface NodeFs {
  readFileSync(path: string, encoding: 'utf8'): string;
  readdirSync(path: string, options: { recursive: true; encoding: 'utf8' }): string[];
}
const { readFileSync, readdirSync } = (await import('node:fs' as string)) as NodeFs;
const src = decodeURIComponent(new URL('.', import.meta.url).pathname).replace(/\/$/, '');
const bindings = readFileSync(`${src}/bridge/commands.ts`, 'utf8');
const ownFile = 'vocabularyGuard.test.ts';
const sources = Object.fromEntries(
  readdirSync(src, { recursive: true, encoding: 'utf8' })
    .filter((file) => /\.tsx?$/.test(file) && file !== 'bridge/commands.ts' && file !== ownFile)
    .map((file) => [file, readFileSync(`${src}/${file}`, 'utf8')]),
);

const vocabularies = new Map<string, Set<string>>();
for (const [, name, members] of bindings.matchAll(/^export type (\w+) = ((?:"[^"\n]*"(?: \| )?)+);$/gm))
  vocabularies.set(name, new Set([...members.matchAll(/"([^"\n]*)"/g)].map((m) => m[1])));

const literal = /(['"])([^'"\n]*)\1/g;
const union = /(['"])[^'"\n]*\1(?:\s*\|\s*(['"])[^'"\n]*\2)+/g;

/** Each union of two or more texts in `code` that all belong to one core vocabulary, with its name. */
function copies(code: string): string[] {
  const found: string[] = [];
  for (const [text] of code.matchAll(union)) {
    const members = [...text.matchAll(literal)].map((m) => m[2]);
    for (const [name, set] of vocabularies) if (members.every((m) => set.has(m))) found.push(`${text.replace(/\s+/g, ' ')} (${name})`);
  }
  return found;
}

describe('vocabulary guard', () => {
  it('reads the vocabularies from the bindings', () => {
    expect(vocabularies.get('CallState')).toContain('ringing');
    expect(vocabularies.get('UpdatePhase')).toEqual(new Set(['started', 'downloading', 'finished']));
  });

  it.each([
    ["type Phase = 'started' | 'downloading';", ["'started' | 'downloading' (UpdatePhase)"]],
    ['let s: "registered" | "failed";', ['"registered" | "failed" (RegistrationStatus)']],
    ["type S =\n  | 'incoming'\n  | 'active';", ["'incoming' | 'active' (CallState)"]],
    ["type Theme = 'dark' | 'light';", []],
    ["type Mode = 'idle' | 'setup';", []],
    ["const on = state === 'active' || state === 'held';", []],
  ])('tells a copy in %j', (code, expected) => {
    expect(copies(code)).toEqual(expected);
  });

  it('finds no copy of a core vocabulary in src', () => {
    expect(Object.keys(sources).length).toBeGreaterThan(100);
    const found = Object.entries(sources).flatMap(([file, code]) => copies(code).map((c) => `${file}: ${c}`));
    expect(found).toEqual([]);
  });
});

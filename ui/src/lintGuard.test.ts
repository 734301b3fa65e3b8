// @vitest-environment node
// The lint guard: outside text is never rendered as markup anywhere in src.
import { ESLint } from 'eslint';
import { beforeAll, describe, expect, it } from 'vitest';

const root = decodeURIComponent(new URL('..', import.meta.url).pathname).replace(/\/$/, '');
const eslint = new ESLint({ cwd: root });

async function errorsOf(code: string, file = 'src/screens/Example.tsx'): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: `${root}/${file}` });
  return result.messages.filter((m) => m.severity === 2).map((m) => m.ruleId ?? m.message);
}

// Loading the configuration and the TypeScript parser takes a while.
beforeAll(() => errorsOf('export {};'), 120_000);

describe('lint guard against markup', () => {
  it.each([
    ['the React prop', 'export const A = ({ n }: { n: string }) => <div dangerouslySetInnerHTML={{ __html: n }} />;'],
    ['the prop in a spread record', 'export const p = { dangerouslySetInnerHTML: { __html: "x" } };'],
    ['assigning innerHTML', 'export function f(e: HTMLElement, n: string) { e.innerHTML = n; }'],
    ['reading innerHTML by name', "export function f(e: HTMLElement) { return e['innerHTML']; }"],
    ['assigning outerHTML', 'export function f(e: HTMLElement, n: string) { e.outerHTML = n; }'],
    ['insertAdjacentHTML', "export function f(e: HTMLElement, n: string) { e.insertAdjacentHTML('beforeend', n); }"],
  ])('refuses %s', async (_name, code) => {
    expect((await errorsOf(code)).length).toBeGreaterThan(0);
  });

  it('also in plain scripts and tests', async () => {
    expect((await errorsOf('export function f(e) { e.innerHTML = "x"; }', 'src/lib/x.js')).length).toBeGreaterThan(0);
    expect((await errorsOf('export function f(e: HTMLElement) { e.innerHTML = "x"; }', 'src/lib/x.test.ts')).length).toBeGreaterThan(0);
  });

  it('accepts text rendered by React', async () => {
    expect(await errorsOf('export const A = ({ n }: { n: string }) => <div title={n}>{n}</div>;')).toEqual([]);
  });
});

// The core answers in its own texts, which callers and the log match word for
// word and which therefore never change on the wire. The core's table of them
// (`coreTextRows`, generated from its description) names each: the page shows
// the ones it has words for under "errors.core" in the user's language
// instead, in the table's order. Each pattern is the core's text with "{}"
// where the core fills in a value; a value that is itself a known text is
// translated too. A place listed as a library's detail (libcurl's, the
// resolver's, a parser's) is shown only when it is a known text: otherwise
// the user reads the translation's "_bare" form, the page's sentence without
// it, and the whole text goes to the log.
import { coreTextRows } from '../bridge/commands';
import { i18n } from '../i18n';
import ptBR from '../i18n/pt-BR.json';
import { errorText } from './errorText';
import { logWarn } from './log';
import { PAGE_TEXTS } from './pageTexts';

type CoreText = readonly [pattern: string, name: string, details?: readonly number[]];

// The places of a text that hold a library's detail, by the text's name.
const LIBRARY_DETAILS: Readonly<Record<string, readonly number[]>> = {
  invalidUrl: [0],
  resolveFailed: [1],
  softkeyUrl: [0],
  downloadFailed: [0],
  cannotInstallAt: [1],
  cannotInstall: [0],
  packageRefused: [0],
  signatureFailed: [0],
  agentUrl: [0],
  agentTransport: [0],
  agentHttp: [1],
  agentResponse: [0],
  provisioningNotJson: [0],
};

// The names the page has words for; the core's other texts are shown as they come.
const TRANSLATED = new Set(Object.keys(ptBR.errors.core));

export const CORE_TEXTS: ReadonlyArray<CoreText> = [
  ...coreTextRows
    .filter(({ name }) => TRANSLATED.has(name))
    .map(({ pattern, name }): CoreText => [pattern, name, LIBRARY_DETAILS[name]]),
  ...PAGE_TEXTS,
];

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const PLACES = ['a', 'b', 'c'] as const;

const MATCHERS = CORE_TEXTS.map(([pattern, name, details = []]) => ({
  re: new RegExp(`^${pattern.split('{}').map(escape).join('(.+?)')}$`, 's'),
  key: `errors.core.${name}`,
  details,
}));

const isKnown = (text: string) => MATCHERS.some(({ re }) => re.test(text));

type Translate = (key: string, values: Record<string, string>) => string;

/** `text` in the language `t` speaks when it is one of the core's known texts; else `text` itself. */
export function localiseCoreText(text: string, t: Translate): string {
  for (const { re, key, details } of MATCHERS) {
    const found = re.exec(text);
    if (!found) continue;
    const values: Record<string, string> = {};
    let bare = false;
    found.slice(1).forEach((value, i) => {
      values[PLACES[i]] = localiseCoreText(value, t);
      if (details.includes(i) && !isKnown(value)) bare = true;
    });
    return t(bare ? `${key}_bare` : key, values);
  }
  return text;
}

/**
 * The text of a failure as the user is shown it: the core's known texts in
 * the interface's language, with the core's own kept in the log.
 */
export function shownErrorText(error: unknown): string {
  const text = errorText(error);
  const shown = localiseCoreText(text, (key, values) => i18n.t(key, values));
  if (shown !== text) logWarn(`core: ${text}`);
  return shown;
}

/**
 * The status numbers that the core's text `name` carries wherever it stands
 * inside `text` (a refusal of the stack's wrapped in another's words, say):
 * the table names the place that holds the number.
 */
export function statusNumbers(text: string, name: string): number[] {
  const numbers: number[] = [];
  for (const { name: rowName, pattern, statusAt } of coreTextRows) {
    if (rowName !== name || statusAt === null) continue;
    const parts = pattern.split('{}').map(escape);
    const source = parts.slice(1).reduce((out, part, i) => `${out}${i === statusAt ? '(\\d+)' : '.+?'}${part}`, parts[0] ?? '');
    for (const found of text.matchAll(new RegExp(source, 'g'))) numbers.push(Number(found[1]));
  }
  return numbers;
}

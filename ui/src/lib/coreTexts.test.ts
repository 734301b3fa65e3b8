// The page's words for the core's texts against the core's own table: a
// translation names a text the core answers with (or one of the page's own
// refusals), and every text the page translates matches as the table says.
import { describe, expect, it } from 'vitest';
import { coreTextRows } from '../bridge/commands';
import en from '../i18n/en.json';
import { CORE_TEXTS, localiseCoreText, statusNumbers } from './coreTexts';
import { PAGE_TEXTS } from './pageTexts';

describe('the core texts the page translates', () => {
  it('each translation names a row of the core\'s table or a refusal of the page\'s own', () => {
    const named = new Set([...coreTextRows.map(({ name }) => name), ...PAGE_TEXTS.map(([, name]) => name)]);
    const translations = Object.keys(en.errors.core).filter((key) => !key.endsWith('_bare'));
    expect(translations.filter((name) => !named.has(name))).toEqual([]);
  });

  it('the page\'s own refusals are none of the core\'s texts', () => {
    const core = new Set(coreTextRows.map(({ pattern }) => pattern));
    expect(PAGE_TEXTS.filter(([pattern]) => core.has(pattern))).toEqual([]);
  });

  it('matches the table\'s patterns in the table\'s order, the narrower first', () => {
    const t = (key: string, values: Record<string, string>) => `${key}${JSON.stringify(values)}`;
    expect(localiseCoreText('cannot install the update: /opt/x: Permission denied', t)).toBe(
      'errors.core.cannotInstallAt{"a":"/opt/x","b":"errors.core.osPermission{}"}',
    );
    expect(CORE_TEXTS.findIndex(([p]) => p === 'cannot install the update: {}: {}')).toBeLessThan(
      CORE_TEXTS.findIndex(([p]) => p === 'cannot install the update: {}'),
    );
  });
});

describe('statusNumbers', () => {
  it.each([
    ['pjsua returned error 420006', 'stackError', [420006]],
    ['make call: pjsua returned error 7 and pjsua returned error 9', 'stackError', [7, 9]],
    ['servidor retornou HTTP 503: busy', 'agentHttp', [503]],
    ['servidor retornou HTTP 503: busy', 'stackError', []],
    ['call c1 not found', 'callNotFound', []],
  ])('%j as %s: %j', (text, name, expected) => {
    expect(statusNumbers(text, name)).toEqual(expected);
  });
});

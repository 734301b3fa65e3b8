// @vitest-environment jsdom
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { useTranslation } from 'react-i18next';
import i18next from 'i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const STORAGE_KEY = 'i18nextLng';

interface Start {
  url?: string;
  cookie?: string;
  local?: string;
  session?: string;
  navigator?: string[];
}

function setNavigator(languages: string[]) {
  Object.defineProperty(window.navigator, 'languages', { value: languages, configurable: true });
  Object.defineProperty(window.navigator, 'language', { value: languages[0] ?? '', configurable: true });
}

function clearCookie() {
  document.cookie = 'i18next=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/';
}

// Each start loads the module afresh, as a new page does.
async function start(s: Start = {}) {
  window.history.replaceState(null, '', s.url ?? '/');
  if (s.cookie) document.cookie = `i18next=${s.cookie}; path=/`;
  if (s.local) localStorage.setItem(STORAGE_KEY, s.local);
  if (s.session) sessionStorage.setItem(STORAGE_KEY, s.session);
  setNavigator(s.navigator ?? []);
  // The reset leaves the i18next package loaded, and it would read again at
  // this start the languages an earlier one loaded on demand.
  i18next.options.preload = false;
  vi.resetModules();
  const mod = await import('./index');
  await mod.initI18n();
  return mod;
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  clearCookie();
  document.documentElement.lang = 'pt-BR';
});

afterEach(() => {
  clearCookie();
});

describe('choosing the language at start', () => {
  it.each<[string, Start, string]>([
    ['the preferred languages in order', { navigator: ['en-US', 'pt-BR'] }, 'en-US'],
    ['the document when nothing else gives one', {}, 'pt-BR'],
    ['session storage before the preferred languages', { session: 'es', navigator: ['en-US'] }, 'es'],
    ['local storage before session storage', { local: 'en', session: 'es' }, 'en'],
    ['the cookie before local storage', { cookie: 'es', local: 'en' }, 'es'],
    ['the address before the cookie', { url: '/?lng=en', cookie: 'es' }, 'en'],
    ['"lng" after the hash', { url: '/#/settings?lng=es', local: 'en' }, 'es'],
    ['"lng" after the hash when the page has a query of its own', { url: '/?x=1#/?lng=es', local: 'en' }, 'es'],
  ])('takes %s', async (_, s, expected) => {
    const { i18n } = await start(s);
    expect(i18n.language).toBe(expected);
    expect(localStorage.getItem(STORAGE_KEY)).toBe(expected);
  });

  it('keeps a regional English choice across starts and reads it through "en"', async () => {
    let { i18n } = await start({ navigator: ['en-US', 'pt-BR'] });
    expect(i18n.t('call.held')).toBe('On hold');

    ({ i18n } = await start({ navigator: ['es-ES'] }));
    expect(i18n.language).toBe('en-US');
    expect(i18n.t('call.held')).toBe('On hold');
  });

  it('stores French as French but shows Portuguese', async () => {
    const { i18n } = await start({ navigator: ['fr'] });
    expect(i18n.language).toBe('fr');
    expect(localStorage.getItem(STORAGE_KEY)).toBe('fr');
    expect(i18n.t('call.held')).toBe('Em espera');
  });

  it.each([
    ['es-MX', 'En espera'],
    ['pt-PT', 'Em espera'],
    ['en-GB', 'On hold'],
  ])('resolves %s through its base language, then Portuguese', async (code, text) => {
    const { i18n } = await start({ navigator: [code] });
    expect(i18n.t('call.held')).toBe(text);
  });
});

describe('texts', () => {
  it('show the key itself, or the view\'s default, when no resource has it', async () => {
    const { i18n } = await start({ navigator: ['en'] });
    expect(i18n.t('nav.nowhere')).toBe('nav.nowhere');
    expect(i18n.t('nav.nowhere', { defaultValue: 'Elsewhere' })).toBe('Elsewhere');
  });

  it('fill placeholders as given, without markup escaping', async () => {
    const { i18n } = await start({ navigator: ['pt-BR'] });
    expect(i18n.t('recordings.deleteBody', { name: '<img src=x> & "a"' })).toBe('Apagar <img src=x> & "a"?');
  });

  it('switch at once, remember the new choice and redraw the views', async () => {
    const { i18n } = await start({ navigator: ['pt-BR'] });
    function Label() {
      const { t } = useTranslation();
      return createElement('span', null, t('call.ended'));
    }
    const host = document.createElement('div');
    const root = createRoot(host);
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    await act(async () => root.render(createElement(Label)));
    expect(host.textContent).toBe('Encerrada');

    await act(async () => {
      await i18n.changeLanguage('es');
    });
    expect(host.textContent).toBe('Finalizada');
    expect(localStorage.getItem(STORAGE_KEY)).toBe('es');
    act(() => root.unmount());
  });
});

describe('reading the texts', () => {
  it.each<[string, string[], string[]]>([
    ['Portuguese', ['pt-BR'], ['pt-BR']],
    ['English and the fallback', ['en-US'], ['pt-BR', 'en']],
    ['only the fallback for a language without texts', ['fr'], ['pt-BR']],
  ])('a start in %s reads those texts alone', async (_, navigator, read) => {
    const { i18n } = await start({ navigator });
    expect(['pt-BR', 'en', 'es'].filter((l) => i18n.hasResourceBundle(l, 'translation'))).toEqual(read);
  });
});

describe('brand variables', () => {
  it('are filled in every language', async () => {
    const { i18n } = await start({ navigator: ['pt-BR'] });
    expect(i18n.t('welcome.title')).toBe('Bem-vindo ao Orlentic');
    await i18n.loadLanguages(['en', 'es']);
    expect(i18n.t('telemetry.bullet3', { lng: 'en' })).toBe('Data stays on a Zentavir self-hosted server.');
    expect(i18n.t('settings.updates.criticalBody', { lng: 'es' })).toBe(
      'Esta versión contiene correcciones críticas. Actualiza para seguir usando Orlentic.',
    );
  });

  it('are replaced inside a filled-in value too, every time they occur', async () => {
    const { i18n } = await start({ navigator: ['pt-BR'] });
    expect(i18n.t('recordings.deleteBody', { name: '{brand.name} e {brand.name} da {brand.company}' })).toBe(
      'Apagar Orlentic e Orlentic da Zentavir?',
    );
  });

  it('leave values that are not texts unchanged', async () => {
    const { brandVars } = await start();
    const tree = { title: '{brand.name}' };
    expect(brandVars.process(tree as unknown as string, 'x', {}, undefined as never)).toBe(tree);
    expect(brandVars.process('{brand.name}/{brand.company}', 'x', {}, undefined as never)).toBe('Orlentic/Zentavir');
  });
});

describe('counts', () => {
  it.each([
    ['pt-BR', '1 registro removido', '3 registros removidos', '1 perdida recente'],
    ['en', '1 record removed', '3 records removed', '1 recent missed call'],
    ['es', '1 registro eliminado', '3 registros eliminados', '1 perdida reciente'],
  ])('take the singular for one in %s', async (lng, one, three, missed) => {
    const { i18n } = await start({ navigator: ['pt-BR'] });
    await i18n.loadLanguages(lng);
    expect(i18n.t('history.removedCount', { lng, count: 1 })).toBe(one);
    expect(i18n.t('history.removedCount', { lng, count: 3 })).toBe(three);
    expect(i18n.t('dialpad.missedRecent', { lng, count: 1 })).toBe(missed);
  });
});

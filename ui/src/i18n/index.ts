import i18next, { type BackendModule, type PostProcessorModule, type ResourceKey } from 'i18next';
import LanguageDetector, { type CustomDetector } from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';
import { brandInfo } from '../lib/brand';
import ptBR from './pt-BR.json';

export const FALLBACK_LANGUAGE = 'pt-BR';
export const LANGUAGE_STORAGE_KEY = 'i18nextLng';
export const LANGUAGE_COOKIE = 'i18next';

// Runs after interpolation, so a brand variable that arrived inside a filled-in value is replaced too.
export const brandVars: PostProcessorModule = {
  type: 'postProcessor',
  name: 'brandVars',
  process(value: unknown): string {
    if (typeof value !== 'string') return value as string;
    return value.replaceAll('{brand.name}', brandInfo.name).replaceAll('{brand.company}', brandInfo.legalCompany);
  },
};

function lngParam(query: string): string | undefined {
  return new URLSearchParams(query).get('lng') || undefined;
}

// The page routes by hash, so "lng" may sit in the page's own query or after the hash
// ("#/settings?lng=en"); the stock detector reads the hash only when the query is empty.
const querystringAndHash: CustomDetector = {
  name: 'querystring',
  lookup() {
    if (typeof window === 'undefined') return undefined;
    const { search, hash } = window.location;
    const inHash = hash.indexOf('?');
    return lngParam(search) ?? (inHash >= 0 ? lngParam(hash.slice(inHash + 1)) : undefined);
  },
};

// i18next calls init again when it starts, which puts the stock detectors back; add ours after it.
class Detector extends LanguageDetector {
  override init(...args: Parameters<LanguageDetector['init']>): void {
    super.init(...args);
    this.addDetector(querystringAndHash);
  }
}

// Only the fallback's texts are in the page's first script: the others are
// read when the interface first shows them, so a start parses one language.
const LATER_LANGUAGES: Record<string, () => Promise<{ default: ResourceKey }>> = {
  en: () => import('./en.json'),
  es: () => import('./es.json'),
};

const laterLanguages: BackendModule = {
  type: 'backend',
  init() {},
  read(language, _namespace, callback) {
    const load = LATER_LANGUAGES[language];
    // A language without texts of its own keeps no bundle, and its lookups fall back.
    if (!load) {
      callback(null, null);
      return;
    }
    load().then(
      (texts) => callback(null, texts.default),
      (error: unknown) => callback(error instanceof Error ? error : new Error(String(error)), null),
    );
  },
};

export const i18n = i18next;

let started: Promise<void> | undefined;

export function initI18n(): Promise<void> {
  started ??= i18n
    .use(Detector)
    .use(laterLanguages)
    .use(initReactI18next)
    .use(brandVars)
    .init({
      resources: { 'pt-BR': { translation: ptBR } },
      partialBundledLanguages: true,
      fallbackLng: FALLBACK_LANGUAGE,
      // No supportedLngs: a detected code without a resource (French) must still be the one kept
      // and stored; lookups then go code, base language, then the fallback.
      load: 'all',
      postProcess: ['brandVars'],
      // Views render texts as React text nodes, never as markup, so filled-in values need no escaping.
      interpolation: { escapeValue: false },
      detection: {
        order: ['querystring', 'cookie', 'localStorage', 'sessionStorage', 'navigator', 'htmlTag'],
        lookupCookie: LANGUAGE_COOKIE,
        lookupLocalStorage: LANGUAGE_STORAGE_KEY,
        lookupSessionStorage: LANGUAGE_STORAGE_KEY,
        caches: ['localStorage'],
      },
      react: { bindI18n: 'languageChanged', useSuspense: false },
    })
    .then(() => undefined);
  return started;
}

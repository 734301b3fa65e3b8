// The translation layer: three resources, the language detected at start,
// "pt-BR" as the last resort, and the brand filled into every text.
import i18next, { type PostProcessorModule } from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';
import { brandInfo } from '../lib/brand';
import en from './en.json';
import es from './es.json';
import ptBR from './pt-BR.json';

export const brandVars: PostProcessorModule = {
  type: 'postProcessor',
  name: 'brandVars',
  process(value: unknown) {
    if (typeof value !== 'string') return value as string;
    return value.replaceAll('{brand.name}', brandInfo.name).replaceAll('{brand.company}', brandInfo.legalCompany);
  },
};

export const i18n = i18next.createInstance();

let started: Promise<void> | null = null;

export function initI18n(): Promise<void> {
  started ??= i18n
    .use(LanguageDetector)
    .use(initReactI18next)
    .use(brandVars)
    .init({
      resources: { 'pt-BR': { translation: ptBR }, en: { translation: en }, es: { translation: es } },
      fallbackLng: 'pt-BR',
      interpolation: { escapeValue: false },
      postProcess: ['brandVars'],
      detection: {
        order: ['querystring', 'cookie', 'localStorage', 'sessionStorage', 'navigator', 'htmlTag'],
        caches: ['localStorage'],
      },
    })
    .then(() => undefined);
  return started;
}

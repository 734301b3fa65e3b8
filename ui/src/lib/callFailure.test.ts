import { beforeAll, expect, it } from 'vitest';
import { i18n, initI18n } from '../i18n';
import { callFailureText } from './callFailure';

beforeAll(async () => {
  await initI18n();
  await i18n.loadLanguages(['en', 'es']);
});

it.each([
  [486, 'Ocupado', 'Busy', 'Ocupado'],
  [480, 'Indisponível', 'Unavailable', 'No disponible'],
  [404, 'Número não encontrado', 'Number not found', 'Número no encontrado'],
  [603, 'Chamada recusada', 'Call declined', 'Llamada rechazada'],
  [408, 'Sem resposta', 'No answer', 'Sin respuesta'],
  [503, 'Não foi possível completar a chamada (503)', 'The call could not be completed (503)', 'No se pudo completar la llamada (503)'],
])('a call that ended with %i reads in each language', (code, pt, en, es) => {
  const texts = ['pt-BR', 'en', 'es'].map((lang) => callFailureText(i18n.getFixedT(lang), code));
  expect(texts).toEqual([pt, en, es]);
});

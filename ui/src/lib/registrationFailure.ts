// The words for a failed registration, shared by the status pill, the
// accounts' list and the dial's refusal.
import type { RegistrationFailure } from '../bridge/commands';

type Translate = (key: string, options?: Record<string, unknown>) => string;

/**
 * The failed registration's own words and the hint of its tooltip; the
 * plain failure text when the core did not say why.
 */
export function registrationFailure(t: Translate, problem: { cause?: RegistrationFailure; statusCode?: number } | undefined): { text: string; hint: string } {
  const cause = problem?.cause;
  if (!cause) return { text: t('status.failed'), hint: t('status.failed') };
  const code = problem.statusCode ?? '';
  const hint = t(`status.failureHint.${cause}`, { code }).replace(/\s*\(\)/, '');
  return { text: t(`status.failure.${cause}`), hint };
}

// A failed command reaches the user with the core's own text; the log keeps
// where it failed.
import { shownErrorText } from './coreTexts';
import { i18n } from '../i18n';
import { toast } from './toast';

export function toastFailure(where: string, error: unknown): void {
  console.warn(where, error);
  toast(i18n.t('errors.generic2', { error: shownErrorText(error) }), 'error');
}

/** A rejection handler that shows the failure of `where` as above. */
export function reportFailure(where: string): (error: unknown) => void {
  return (error) => toastFailure(where, error);
}

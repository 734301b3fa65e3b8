// What the user reads once a save dialog has answered: where the file went,
// or why it could not go; a cancelled dialog says nothing.
import { i18n } from '../i18n';
import { toast } from './toast';
import { toastFailure } from './failureToast';

export async function saveAndTell(where: string, save: () => Promise<string | null>): Promise<void> {
  try {
    const path = await save();
    if (path) toast(i18n.t('common.savedTo', { path }), 'success');
  } catch (e) {
    toastFailure(where, e);
  }
}

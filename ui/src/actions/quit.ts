// Ending the program from the window: its quit button, Ctrl+Q and a close
// of the main window that is to end the program all come here, so that a
// call on the line is never cut without the user agreeing.
import { i18n } from '../i18n';
import { miscService } from '../features/settings/api/miscService';
import { useCallStore } from '../features/calls/store/callStore';
import { toastFailure } from '../lib/failureToast';
import { confirmDialog } from '../lib/dialogs';

let asking = false;

/** Ends the program; with a call on the line (ringing, active or waiting), once the user agrees. */
export async function quitProgram(): Promise<void> {
  // A second Ctrl+Q or close while the question is open asks nothing more.
  if (asking) return;
  const { activeCall, waitingCall } = useCallStore.getState();
  if (activeCall || waitingCall) {
    asking = true;
    try {
      if (!(await confirmDialog(i18n.t('app.quitCallTitle'), i18n.t('app.quitCallBody')))) return;
    } finally {
      asking = false;
    }
  }
  await miscService.quitProgram().catch((error: unknown) => toastFailure('quit failed', error));
}

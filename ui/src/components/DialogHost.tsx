// Hosts the prompt and confirm dialogs of the screens.
export { DialogHost, confirmDialog, promptDialog } from './shared/DialogHost';

export { DialogHost, confirmDialog, promptDialog } from './shared/DialogHost';

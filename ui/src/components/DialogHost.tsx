export { DialogHost } from './shared/DialogHost';

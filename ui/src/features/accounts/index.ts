// What the other features use of the accounts feature: they import it from here, or read its store, and reach nothing else inside it.
export { loadAccounts } from './api/accounts';
export { registerOnStartAccounts, reloadAndRegisterAccounts, switchRegisterOnStart } from './api/registration';
export { createAccount, deleteAccount, editAccount, reconnectAccount } from './flows/accountEdits';
export { AccountStatusPill } from './components/AccountStatusPill';
export { VoicemailIndicator } from './components/VoicemailKey';

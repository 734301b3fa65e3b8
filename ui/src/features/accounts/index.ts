// What the other features use of the accounts feature: they import it from here, or read its store, and reach nothing else inside it.
export { addAccount, loadAccounts, removeAccount, updateAccount } from './api/accounts';
export { forgetRegistration, registerAccount, registerOnStartAccounts, reloadAndRegisterAccounts, switchRegisterOnStart } from './api/registration';
export { AccountStatusPill } from './components/AccountStatusPill';
export { VoicemailIndicator } from './components/VoicemailKey';

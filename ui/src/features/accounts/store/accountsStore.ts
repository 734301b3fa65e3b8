// The accounts as the core last answered them, and the one used for dialling.
import { createStore } from '../../../stores/createStore';
import type { AccountRecord, RegistrationStatus } from '../../../bridge/commands';

// The core reports the states of a registration; an account it reported
// nothing for is "unregistered".
export type RegistrationSummary = RegistrationStatus | 'unregistered';

interface AccountsState {
  accounts: AccountRecord[];
  defaultAccountId: string | null;
  loaded: boolean;
  /** The list the core answered, with the default account it implies. */
  setAccounts(accounts: AccountRecord[]): void;
  /** The list could not be read: the screens stop waiting for it. */
  markLoaded(): void;
  setDefaultAccountId(id: string): void;
}

/** The account used for dialling: the flagged default when it registers on start, else the first that does. */
export function pickDefaultAccount(accounts: readonly AccountRecord[]): string | null {
  const flagged = accounts.find((a) => a.isDefault && a.registerOnStart);
  return (flagged ?? accounts.find((a) => a.registerOnStart))?.id ?? null;
}

export const useAccountsStore = createStore<AccountsState>((set) => ({
  accounts: [],
  defaultAccountId: null,
  loaded: false,
  setAccounts: (accounts) => set({ accounts, defaultAccountId: pickDefaultAccount(accounts), loaded: true }),
  markLoaded: () => set({ loaded: true }),
  setDefaultAccountId: (defaultAccountId) => set({ defaultAccountId }),
}));

/** One state for all accounts' registrations. */
export function summarizeRegistration(registrations: Record<string, RegistrationStatus>): RegistrationSummary {
  const states = Object.values(registrations);
  if (states.length === 0) return 'unregistered';
  if (states.includes('registered')) return 'registered';
  if (states.includes('registering')) return 'registering';
  if (states.includes('failed')) return 'failed';
  return 'unregistered';
}

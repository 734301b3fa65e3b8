// The accounts' registration summary of the layouts' status pill.
import type { AccountRecord, RegistrationStatus } from '../../../bridge/commands';
import type { RegistrationSummary } from '../store/accountsStore';

// An account the core reported nothing for: "unregistered" when it should
// register on start, else "disabled".
export type AccountStatus = RegistrationSummary | 'disabled';

type Registrations = Record<string, RegistrationStatus>;
type Translate = (key: string, options?: Record<string, unknown>) => string;

export function accountStatus(account: AccountRecord, registrations: Registrations): AccountStatus {
  return registrations[account.id] ?? (account.registerOnStart ? 'unregistered' : 'disabled');
}

export function pillSummary(t: Translate, accounts: AccountRecord[], registrations: Registrations): string {
  if (accounts.length === 0) return t('status.noAccounts');
  const statuses = accounts.map((a) => accountStatus(a, registrations));
  const total = statuses.filter((s) => s !== 'disabled').length;
  const ok = statuses.filter((s) => s === 'registered').length;
  if (total === 0) return t('status.disabled');
  return t(total === 1 ? 'status.summarySingle' : 'status.summary', { ok, total });
}

export type PillDot = RegistrationStatus | 'idle';

export function pillDot(accounts: AccountRecord[], registrations: Registrations): PillDot {
  const statuses = accounts.map((a) => accountStatus(a, registrations));
  if (statuses.includes('registering')) return 'registering';
  if (statuses.includes('registered')) return 'registered';
  if (statuses.includes('failed')) return 'failed';
  return 'idle';
}

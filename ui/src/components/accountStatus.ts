// The accounts' registration summary of the layouts' status pill.
import type { AccountRecord } from '../bridge/commands';

export type AccountStatus = 'registered' | 'registering' | 'failed' | 'unregistered' | 'disabled';

type Translate = (key: string, options?: Record<string, unknown>) => string;

export function accountStatus(account: AccountRecord, registrations: Record<string, string>): AccountStatus {
  const state = registrations[account.id];
  if (state === 'registered' || state === 'registering' || state === 'failed' || state === 'unregistered') return state;
  return account.registerOnStart ? 'unregistered' : 'disabled';
}

export function pillSummary(t: Translate, accounts: AccountRecord[], registrations: Record<string, string>): string {
  if (accounts.length === 0) return t('status.noAccounts');
  const statuses = accounts.map((a) => accountStatus(a, registrations));
  const total = statuses.filter((s) => s !== 'disabled').length;
  const ok = statuses.filter((s) => s === 'registered').length;
  if (total === 0) return t('status.disabled');
  return t(total === 1 ? 'status.summarySingle' : 'status.summary', { ok, total });
}

export type PillDot = 'registering' | 'registered' | 'failed' | 'idle';

export function pillDot(accounts: AccountRecord[], registrations: Record<string, string>): PillDot {
  const statuses = accounts.map((a) => accountStatus(a, registrations));
  if (statuses.includes('registering')) return 'registering';
  if (statuses.includes('registered')) return 'registered';
  if (statuses.includes('failed')) return 'failed';
  return 'idle';
}

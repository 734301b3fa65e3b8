import { expect, it } from 'vitest';
import type { AccountRecord, RegistrationStatus } from '../../../bridge/commands';
import { pillDot, pillSummary } from './accountStatus';

const account = (id: string, registerOnStart = true) => ({ id, registerOnStart }) as AccountRecord;
const t = (key: string, o?: Record<string, unknown>) => (o ? `${key} ${String(o.ok)}/${String(o.total)}` : key);

it.each<[AccountRecord[], Record<string, RegistrationStatus>, string, string]>([
  [[], {}, 'status.noAccounts', 'idle'],
  [[account('a')], { a: 'registered' }, 'status.summarySingle 1/1', 'registered'],
  [[account('a'), account('b')], { a: 'registered', b: 'failed' }, 'status.summary 1/2', 'registered'],
  [[account('a', false), account('b', false)], {}, 'status.disabled', 'idle'],
  [[account('a'), account('b', false)], { a: 'registering' }, 'status.summarySingle 0/1', 'registering'],
  [[account('a')], { a: 'failed' }, 'status.summarySingle 0/1', 'failed'],
])('accounts %j with %j read %j', (accounts, registrations, summary, dot) => {
  expect(pillSummary(t, accounts, registrations)).toBe(summary);
  expect(pillDot(accounts, registrations)).toBe(dot);
});

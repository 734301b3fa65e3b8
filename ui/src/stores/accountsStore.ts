import { create } from 'zustand';
import type { AccountRecord } from '../bridge/commands';
import { accountsService } from '../services/accountsService';
import { logError } from '../lib/log';
import { useCallStore } from './callStore';

export interface AccountForm {
  id?: string;
  displayName: string;
  sipUser: string;
  sipDomain: string;
  sipPassword?: string | null;
  authUser?: string | null;
  outboundProxy?: string | null;
  transport: string;
  port: number;
  registerOnStart: boolean;
  srtpMode?: string | null;
}

export type RegistrationSummary = 'registered' | 'registering' | 'failed' | 'unregistered';

interface AccountsState {
  accounts: AccountRecord[];
  defaultAccountId: string | null;
  loaded: boolean;
  loadAccounts(): Promise<void>;
  addAccount(form: AccountForm): Promise<void>;
  updateAccount(id: string, form: AccountForm): Promise<void>;
  removeAccount(id: string): Promise<void>;
  setDefaultAccount(id: string): Promise<void>;
  /** Whether the account's password is stored (the core keeps the text to itself). */
  getPassword(id: string): Promise<boolean>;
}

/** The account used for dialling: the flagged default when it registers on start, else the first that does. */
export function pickDefaultAccount(accounts: readonly AccountRecord[]): string | null {
  const flagged = accounts.find((a) => a.isDefault && a.registerOnStart);
  return (flagged ?? accounts.find((a) => a.registerOnStart))?.id ?? null;
}

const orNull = (value: string | null | undefined) => (value ? value : null);

function accountInput(id: string, form: AccountForm) {
  return {
    id,
    displayName: form.displayName,
    sipUser: form.sipUser,
    sipDomain: form.sipDomain,
    sipPassword: orNull(form.sipPassword),
    authUser: orNull(form.authUser),
    outboundProxy: orNull(form.outboundProxy),
    transport: form.transport,
    port: form.port,
    registerOnStart: form.registerOnStart,
    srtpMode: form.srtpMode ?? 'disabled',
  };
}

export const useAccountsStore = create<AccountsState>()((set, get) => ({
  accounts: [],
  defaultAccountId: null,
  loaded: false,
  async loadAccounts() {
    try {
      const accounts = await accountsService.list();
      set({ accounts, defaultAccountId: pickDefaultAccount(accounts), loaded: true });
    } catch (error) {
      logError('load accounts failed', error);
      set({ loaded: true });
    }
  },
  async addAccount(form) {
    const id = form.id ?? crypto.randomUUID();
    await accountsService.save(accountInput(id, form));
    if (get().defaultAccountId === null) await accountsService.setDefault(id);
    await get().loadAccounts();
  },
  async updateAccount(id, form) {
    await accountsService.save(accountInput(id, form));
    await get().loadAccounts();
  },
  async removeAccount(id) {
    await accountsService.remove(id);
    useCallStore.getState().clearAccountRegistration(id);
    await get().loadAccounts();
  },
  async setDefaultAccount(id) {
    await accountsService.setDefault(id);
    set({ defaultAccountId: id });
  },
  getPassword: (id) => accountsService.hasPassword(id),
}));

/** One state for all accounts' registrations. */
export function summarizeRegistration(registrations: Record<string, string>): RegistrationSummary {
  const states = Object.values(registrations);
  if (states.length === 0) return 'unregistered';
  if (states.includes('registered')) return 'registered';
  if (states.includes('registering')) return 'registering';
  if (states.includes('failed')) return 'failed';
  return 'unregistered';
}

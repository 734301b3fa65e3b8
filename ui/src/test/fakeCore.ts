// A stand-in for the shell's `window.orlentic` in unit tests: records every
// invoke, answers from handler tables over in-memory settings, accounts and
// contacts, and emits events to the page's listeners. Flows run on the real
// stores and services against it.
import type { AccountInput, AccountRecord, CallHistoryEntry, Contact, CoreBridge } from '../bridge/commands';

export interface Invocation {
  name: string;
  args: Record<string, unknown>;
}

export type Handler = (args: Record<string, unknown>, core: FakeCore) => unknown;

const NOT_FOUND = (name: string) => `Command ${name} not found`;

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function matches(haystack: string | null | undefined, needle: string): boolean {
  return !!haystack && haystack.toLowerCase().includes(needle.toLowerCase());
}

export class FakeCore implements CoreBridge {
  readonly invocations: Invocation[] = [];
  readonly settings = new Map<string, string>();
  accounts: AccountRecord[] = [];
  readonly passwords = new Map<string, string>();
  contacts: Contact[] = [];
  history: CallHistoryEntry[] = [];
  pin: string | null = null;
  windowSize = { width: 1200, height: 760 };
  readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  private readonly overrides = new Map<string, Handler>();

  /** Answers `name` with `handler` from now on (throw to fail). */
  on(name: string, handler: Handler): this {
    this.overrides.set(name, handler);
    return this;
  }

  /** Makes `name` fail with `error` from now on. */
  fail(name: string, error: string): this {
    return this.on(name, () => {
      throw error;
    });
  }

  /** The arguments of every invoke of `name`, in order. */
  calls(name: string): Record<string, unknown>[] {
    return this.invocations.filter((i) => i.name === name).map((i) => i.args);
  }

  names(): string[] {
    return this.invocations.map((i) => i.name);
  }

  async invoke(name: string, args?: unknown): Promise<unknown> {
    const a = (args ?? {}) as Record<string, unknown>;
    this.invocations.push({ name, args: a });
    const handler = this.overrides.get(name) ?? this.defaults[name];
    if (!handler) throw NOT_FOUND(name);
    // An answer is never synchronous on the real bridge.
    await Promise.resolve();
    return handler(a, this);
  }

  listen(event: string, callback: (payload: unknown) => void): () => void {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(callback);
    return () => this.listeners.get(event)?.delete(callback);
  }

  /** Delivers an event to the page's listeners, as the core does. */
  emit(event: string, payload?: unknown): void {
    for (const callback of [...(this.listeners.get(event) ?? [])]) callback(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  addAccount(account: Partial<AccountRecord> & { id: string }): AccountRecord {
    const record: AccountRecord = {
      displayName: account.id,
      sipUser: account.id,
      sipDomain: 'pbx.example',
      hasPassword: false,
      authUser: null,
      outboundProxy: null,
      transport: 'UDP',
      port: 5060,
      isDefault: false,
      registerOnStart: true,
      srtpMode: 'disabled',
      ...account,
    };
    this.accounts.push(record);
    return record;
  }

  addContact(contact: Partial<Contact> & { id: string; name: string }): Contact {
    const record: Contact = {
      extension: null,
      phone: null,
      email: null,
      department: null,
      avatarUrl: null,
      speedDial: null,
      isProvisioned: false,
      blfEnabled: false,
      source: 'local',
      ...contact,
    };
    this.contacts.push(record);
    return record;
  }

  /** Puts this core in the page's place of the shell's bridge. */
  install(): this {
    Object.defineProperty(window, 'orlentic', { value: this, configurable: true, writable: true });
    return this;
  }

  static uninstall(): void {
    Reflect.deleteProperty(window, 'orlentic');
  }

  private readonly defaults: Record<string, Handler> = {
    get_setting: (a) => this.settings.get(text(a.key)) ?? null,
    set_setting: (a) => {
      this.settings.set(text(a.key), text(a.value));
      return null;
    },
    get_all_settings: () => [...this.settings.entries()].sort(([x], [y]) => (x < y ? -1 : x > y ? 1 : 0)),

    get_accounts: () => this.accounts.map((a) => ({ ...a, hasPassword: this.passwords.has(a.id) })),
    save_account: (a) => {
      const input = a.account as AccountInput;
      const existing = this.accounts.find((x) => x.id === input.id);
      const record: AccountRecord = {
        id: input.id,
        displayName: input.displayName,
        sipUser: input.sipUser,
        sipDomain: input.sipDomain,
        hasPassword: false,
        authUser: input.authUser ?? null,
        outboundProxy: input.outboundProxy ?? null,
        transport: input.transport,
        port: input.port,
        isDefault: existing?.isDefault ?? false,
        registerOnStart: input.registerOnStart,
        srtpMode: input.srtpMode ?? 'disabled',
      };
      if (input.sipPassword) this.passwords.set(input.id, input.sipPassword);
      if (existing) Object.assign(existing, record);
      else this.accounts.push(record);
      return null;
    },
    delete_account: (a) => {
      this.accounts = this.accounts.filter((x) => x.id !== a.id);
      this.passwords.delete(text(a.id));
      return null;
    },
    set_default_account: (a) => {
      for (const x of this.accounts) x.isDefault = x.id === a.id;
      return null;
    },
    // The core never hands a password back to the page: it answers whether one is stored.
    get_account_password: (a) => {
      if (!this.passwords.has(text(a.id))) throw 'password not found';
      return true;
    },

    // The store's matching: raw text inside the name, extension or phone.
    get_contacts: (a) => {
      const search = typeof a.search === 'string' ? a.search : null;
      const limit = typeof a.limit === 'number' ? a.limit : 200;
      const offset = typeof a.offset === 'number' ? a.offset : 0;
      const found = this.contacts
        .filter((c) => search === null || matches(c.name, search) || matches(c.extension, search) || matches(c.phone, search))
        .sort((x, y) => x.name.toLowerCase().localeCompare(y.name.toLowerCase()));
      return found.slice(offset, limit < 0 ? undefined : offset + limit);
    },
    save_contact: (a) => {
      const contact = a.contact as Contact;
      this.contacts = [...this.contacts.filter((c) => c.id !== contact.id), contact];
      return null;
    },
    delete_contact: (a) => {
      this.contacts = this.contacts.filter((c) => c.id !== a.id);
      return null;
    },
    get_call_history: (a) =>
      this.history.filter(
        (h) =>
          (a.direction == null || h.direction === a.direction) &&
          (a.search == null || matches(h.remoteNumber, text(a.search)) || matches(h.remoteName, text(a.search))),
      ),

    pin_is_set: () => this.pin !== null,
    pin_set: (a) => {
      this.pin = text(a.pin);
      return null;
    },
    pin_verify: (a) => this.pin !== null && this.pin === a.pin,
    pin_change: (a) => {
      if (this.pin !== a.current) throw 'wrong pin';
      this.pin = text(a.next);
      return null;
    },
    pin_clear: (a) => {
      if (this.pin !== a.current) throw 'wrong pin';
      this.pin = null;
      return null;
    },

    provisioning_get_state: () => ({
      hasConfig: false,
      managed: false,
      url: null,
      lastSyncAt: null,
      syncIntervalMinutes: null,
      features: null,
      config: null,
      managedSettings: {},
    }),
    set_auto_answer: () => null,
    set_presence_status: () => null,
    sip_set_dnd: () => null,
    telemetry_get_perf: () => ({ mem_mb: 123.456, cpu_pct: 1.23 }),
    get_recordings_dir: () => '/home/user/Documents/Orlentic/Recordings',
    get_app_info: () => ({ name: 'Orlentic', version: '0.9.6', description: '' }),
    agent_get_status: () => null,
    agent_list_pausas: () => [],
    agent_list_filas: () => [],

    'plugin:analytics|track_event': () => null,
    'plugin:app|version': () => '0.9.6',
    'plugin:path|join': (a) => (a.paths as string[]).join('/').replace(/\/+/g, '/'),
    'plugin:event|emit': (a) => {
      this.emit(text(a.event), a.payload);
      return null;
    },
    'plugin:window|is_maximized': () => false,
    'plugin:window|is_fullscreen': () => false,
    'plugin:window|unmaximize': () => null,
    'plugin:window|set_fullscreen': () => null,
    'plugin:window|set_resizable': () => null,
    'plugin:window|scale_factor': () => 1,
    'plugin:window|set_min_size': () => null,
    'plugin:window|set_size': (a) => {
      this.windowSize = { width: Number(a.width), height: Number(a.height) };
      return null;
    },
    'plugin:window|inner_size': () => ({ ...this.windowSize }),
    'plugin:window|center': () => null,
  };
}

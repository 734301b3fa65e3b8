// A stand-in for the shell's `window.orlentic` in unit tests: records every
// invoke, answers from handler tables over in-memory settings, accounts and
// contacts, and emits events to the page's listeners. Flows run on the real
// stores and services against it.
// Its commands and events are the generated ones: answering a command the
// core does not have, or emitting a payload the core never sends, fails the
// type check.
import type {
  AccountRecord,
  AudioDeviceChoice,
  CallHistoryEntry,
  CommandArgs,
  CommandName,
  CommandResult,
  Contact,
  CoreBridge,
  EventName,
  EventPayload,
} from '../bridge/commands';

// The core's caller-name rule as the fake answers it: the same digits, or,
// from four digits on, one number ending the other.
const digitsOf = (text: string | null | undefined) => (text ?? '').replace(/\D/g, '');
function matchContact(contacts: readonly Contact[], number: string): Contact | null {
  const digits = digitsOf(number);
  if (!digits) return null;
  const numbersOf = (c: Contact) => [digitsOf(c.phone), digitsOf(c.extension)];
  const exact = contacts.find((c) => numbersOf(c).some((n) => n === digits));
  if (exact) return exact;
  if (digits.length < 4) return null;
  return contacts.find((c) => numbersOf(c).some((n) => n.length >= 4 && (n.endsWith(digits) || digits.endsWith(n)))) ?? null;
}

export interface Invocation {
  name: string;
  args: Record<string, unknown>;
}

/** Answers one command: its result, or a throw of the core's error text. */
export type Handler<K extends CommandName> = (
  args: CommandArgs<K>,
  core: FakeCore,
) => CommandResult<K> | Promise<CommandResult<K>>;

type Handlers = { [K in CommandName]?: Handler<K> };

const NOT_FOUND = (name: string) => `Command ${name} not found`;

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
  /** Whether the build has an analytics service (the consent card asks only then). */
  analyticsAvailable = true;
  /** Whether the build checks for updates (it has a release key). */
  updatesAvailable = true;
  readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  private readonly overrides: Handlers = {};

  /** Answers `name` with `handler` from now on (throw to fail). */
  on<K extends CommandName>(name: K, handler: NoInfer<Handler<K>>): this {
    (this.overrides as Record<K, Handler<K>>)[name] = handler;
    return this;
  }

  /** Makes `name` fail with `error` from now on. */
  fail(name: CommandName, error: string): this {
    return this.on(name, () => {
      throw error;
    });
  }

  /** The arguments of every invoke of `name`, in order. */
  calls<K extends CommandName>(name: K): CommandArgs<K>[] {
    return this.invocations.filter((i) => i.name === name).map((i) => i.args as CommandArgs<K>);
  }

  names(): string[] {
    return this.invocations.map((i) => i.name);
  }

  async invoke(name: string, args?: unknown): Promise<unknown> {
    const a = (args ?? {}) as Record<string, unknown>;
    this.invocations.push({ name, args: a });
    const command = name as CommandName;
    const handler = (this.overrides[command] ?? this.defaults[command]) as
      | ((args: unknown, core: FakeCore) => unknown)
      | undefined;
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
  emit<K extends EventName>(event: K, payload: EventPayload<K>): void {
    this.deliver(event, payload);
  }

  /** Delivers an event that one of the page's windows sends the others. */
  emitApp(event: string, payload?: unknown): void {
    this.deliver(event, payload);
  }

  private deliver(event: string, payload: unknown): void {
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
      voicemailNumber: null,
      voicemailUri: null,
      pickupPrefix: null,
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

  private readonly defaults: Handlers = {
    get_setting: (a) => this.settings.get(a.key) ?? null,
    // As the core answers it: a device choice is opened at once, and answered
    // as `audio_apply_devices` would.
    set_setting: async (a) => {
      this.settings.set(a.key, a.value);
      if (a.key !== 'audio.input' && a.key !== 'audio.output') return null;
      const apply = this.overrides.audio_apply_devices ?? this.defaults.audio_apply_devices;
      return apply ? await apply({}, this) : null;
    },
    get_all_settings: () => [...this.settings.entries()].sort(([x], [y]) => (x < y ? -1 : x > y ? 1 : 0)),
    // As the engine answers it: each stored name resolved against the
    // devices that `audio_get_devices` answers here (asked without a record).
    audio_apply_devices: async () => {
      const list = this.overrides.audio_get_devices ?? this.defaults.audio_get_devices;
      const devices = list ? await list({}, this) : [];
      return (['input', 'output'] as const).map((direction): AudioDeviceChoice => {
        const stored = this.settings.get(direction === 'input' ? 'audio.input' : 'audio.output');
        const name = stored === undefined ? 'default' : (JSON.parse(stored) as string);
        const found = devices.find((d) => d.name === name && (direction === 'input' ? d.inputCount : d.outputCount) > 0);
        if (name === 'default') return { direction, state: 'default', name, deviceId: null };
        return found
          ? { direction, state: 'resolved', name, deviceId: found.id }
          : { direction, state: 'missing', name, deviceId: null };
      });
    },

    get_accounts: () => this.accounts.map((a) => ({ ...a, hasPassword: this.passwords.has(a.id) })),
    save_account: (a) => {
      const input = a.account;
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
        voicemailNumber: input.voicemailNumber ?? null,
        voicemailUri: input.voicemailUri ?? null,
        pickupPrefix: input.pickupPrefix ?? null,
      };
      if (input.sipPassword) this.passwords.set(input.id, input.sipPassword);
      if (existing) Object.assign(existing, record);
      else this.accounts.push(record);
      return null;
    },
    delete_account: (a) => {
      this.accounts = this.accounts.filter((x) => x.id !== a.id);
      this.passwords.delete(a.id);
      return null;
    },
    set_default_account: (a) => {
      for (const x of this.accounts) x.isDefault = x.id === a.id;
      return null;
    },
    // The core never hands a password back to the page: it answers whether one is stored.
    get_account_password: (a) => {
      if (!this.passwords.has(a.id)) throw 'password not found';
      return true;
    },

    // The store's matching: raw text inside the name, extension or phone.
    get_contacts: (a) => {
      const search = a.search ?? null;
      const limit = a.limit ?? 200;
      const offset = a.offset ?? 0;
      const found = this.contacts
        .filter((c) => search === null || matches(c.name, search) || matches(c.extension, search) || matches(c.phone, search))
        .sort((x, y) => x.name.toLowerCase().localeCompare(y.name.toLowerCase()));
      return found.slice(offset, limit < 0 ? undefined : offset + limit);
    },
    // The store's caller naming: contacts in row order, exact digits first, then the suffix rule.
    get_contact_names: (a) => a.numbers.map((n) => matchContact(this.contacts, n)?.name ?? null),
    save_contact: (a) => {
      const contact = a.contact;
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
          (a.search == null || matches(h.remoteNumber, a.search) || matches(h.remoteName, a.search)),
      ),

    pin_is_set: () => this.pin !== null,
    pin_set: (a) => {
      this.pin = a.pin;
      return null;
    },
    pin_verify: (a) => this.pin !== null && this.pin === a.pin,
    pin_change: (a) => {
      if (this.pin !== a.current) throw 'wrong pin';
      this.pin = a.next;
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
    telemetry_available: () => this.analyticsAvailable,
    updater_available: () => this.updatesAvailable,
    get_recordings_dir: () => '/home/user/Documents/Orlentic/Recordings',
    get_app_info: () => ({ name: 'Orlentic', version: '0.9.6', description: '' }),
    agent_get_status: () => null,
    agent_list_pausas: () => [],
    agent_list_filas: () => [],

    'plugin:analytics|track_event': () => null,
    'plugin:app|version': () => '0.9.6',
    'plugin:path|join': (a) => a.paths.join('/').replace(/\/+/g, '/'),
    'plugin:event|emit': (a) => {
      this.deliver(a.event, a.payload);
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

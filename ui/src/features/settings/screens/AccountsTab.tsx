// The SIP accounts tab: the list with its registration states and the
// account form for adding and editing.
import { useState } from 'react';
import { Check, Loader2, Pencil, Plus, RefreshCw, Trash2, X, User, AtSign, Globe, KeyRound, Server, Route, Voicemail, PhoneIncoming } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { cn } from '../../../lib/utils';
import { parsePort } from '../../../lib/formInputs';
import { useAccountsStore } from '../../accounts/store/accountsStore';
import { useProvisioningStore } from '../../provisioning/store/provisioningStore';
import { useCallStore, type RegistrationProblem } from '../../calls/store/callStore';
import { registrationFailure } from '../../../lib/registrationFailure';
import { Tooltip } from '../../../components/shared/Tooltip';
import { VoicemailIndicator, createAccount, deleteAccount, editAccount, reconnectAccount, switchRegisterOnStart } from '../../accounts';
import type { AccountRecord, SrtpMode, Transport } from '../../../bridge/commands';
import { ChipGroup, Switch, SwitchRow, TextField } from '../components/controls';
import { reportFailure, toastFailure } from '../../../lib/failureToast';


export interface AccountFormValues {
  displayName: string;
  sipUser: string;
  sipDomain: string;
  sipPassword: string;
  authUser: string;
  outboundProxy: string;
  transport: Transport;
  port: string;
  registerOnStart: boolean;
  srtpMode: SrtpMode;
  voicemailNumber: string;
  voicemailUri: string;
  pickupPrefix: string;
}

const NEW_ACCOUNT: AccountFormValues = {
  displayName: '', sipUser: '', sipDomain: '', sipPassword: '', authUser: '', outboundProxy: '',
  transport: 'UDP', port: '5060', registerOnStart: true, srtpMode: 'disabled', voicemailNumber: '', voicemailUri: '', pickupPrefix: '',
};

function formOf(a: AccountRecord): AccountFormValues {
  return {
    displayName: a.displayName, sipUser: a.sipUser, sipDomain: a.sipDomain, sipPassword: '',
    authUser: a.authUser ?? '', outboundProxy: a.outboundProxy ?? '',
    transport: (['UDP', 'TCP', 'TLS'].includes(a.transport) ? a.transport : 'UDP') as Transport,
    port: String(a.port), registerOnStart: a.registerOnStart,
    srtpMode: (a.srtpMode || 'disabled') as SrtpMode,
    voicemailNumber: a.voicemailNumber ?? '',
    voicemailUri: a.voicemailUri ?? '',
    pickupPrefix: a.pickupPrefix ?? '',
  };
}

/** The record that is saved: empty optional texts dropped, the port read with its fallback. */
function recordOf(id: string, v: AccountFormValues) {
  return {
    id,
    displayName: v.displayName.trim() || v.sipUser.trim(),
    sipUser: v.sipUser.trim(),
    sipDomain: v.sipDomain.trim(),
    sipPassword: v.sipPassword || null,
    authUser: v.authUser.trim() || null,
    outboundProxy: v.outboundProxy.trim() || null,
    transport: v.transport,
    port: parsePort(v.port),
    registerOnStart: v.registerOnStart,
    srtpMode: v.srtpMode,
    voicemailNumber: v.voicemailNumber.trim() || null,
    voicemailUri: v.voicemailUri.trim() || null,
    pickupPrefix: v.pickupPrefix.trim() || null,
  };
}

function RegistrationIcon({ state, problem }: { state: string | undefined; problem?: RegistrationProblem }) {
  const { t } = useTranslation();
  if (state === 'registered') return <Check className="size-4 text-emerald-500" aria-label={t('a11y.registered')} />;
  if (state === 'registering') return <Loader2 className="size-4 animate-spin text-amber-500" aria-label={t('a11y.registering')} />;
  if (state === 'failed') {
    const failure = registrationFailure(t, problem);
    return (
      <Tooltip content={failure.hint}>
        <span className="flex items-center gap-1 text-xs font-normal text-red-600 dark:text-red-400" tabIndex={0} data-account-failure>
          <X className="size-4" aria-hidden />
          {failure.text}
        </span>
      </Tooltip>
    );
  }
  return <X className="size-4 text-muted-foreground" aria-label={t('a11y.unregistered')} />;
}

export function AccountsTab() {
  const { t } = useTranslation();
  const accounts = useAccountsStore((s) => s.accounts);
  const managed = useProvisioningStore((s) => s.managed);
  const registrations = useCallStore((s) => s.registrations);
  const problems = useCallStore((s) => s.registrationProblems);
  // null: no form; 'new': the add form; otherwise the id of the account being edited.
  const [form, setForm] = useState<null | 'new' | string>(null);

  const add = async (v: AccountFormValues) => {
    await createAccount(recordOf(crypto.randomUUID(), v));
    setForm(null);
  };

  const update = async (account: AccountRecord, v: AccountFormValues) => {
    await editAccount(account.id, recordOf(account.id, v));
    setForm(null);
  };

  const setAutoRegister = (account: AccountRecord, on: boolean) =>
    switchRegisterOnStart(account, on).catch(reportFailure('account switch failed'));

  return (
    <div>
      <div className="mb-3 flex items-center justify-between">
        <h2 className="text-sm font-semibold">{t('settings.accounts.title', 'Contas')}</h2>
        {!managed && form === null && (
          <button type="button" onClick={() => setForm('new')}
            className="flex items-center gap-1 rounded-md bg-primary px-3 py-1.5 text-xs font-medium text-primary-foreground hover:opacity-90">
            <Plus className="size-3.5" aria-hidden /> {t('settings.accounts.add', 'Adicionar')}
          </button>
        )}
      </div>
      <ul className="space-y-2">
        {accounts.map((a) => form === a.id && !managed ? (
          <li key={a.id}>
            <AccountForm initial={formOf(a)} editing onCancel={() => setForm(null)} onSubmit={(v) => update(a, v)} />
          </li>
        ) : (
          <li key={a.id} data-account={a.sipUser}
            className={cn('group flex items-center gap-3 rounded-lg border p-3', !a.registerOnStart && 'opacity-60')}>
            <span className="flex size-9 shrink-0 items-center justify-center rounded-full bg-primary/15 text-xs font-semibold text-primary">
              {a.displayName.slice(0, 2).toUpperCase()}
            </span>
            <div className="min-w-0 flex-1">
              <div className="flex items-center gap-1.5 text-sm font-medium">
                <span className="truncate">{a.displayName}</span>
                <RegistrationIcon state={registrations[a.id]} problem={problems[a.id]} />
                <VoicemailIndicator accountId={a.id} />
                {a.registerOnStart && (registrations[a.id] ?? 'unregistered') !== 'registered'
                  && (registrations[a.id] ?? 'unregistered') !== 'registering' && (
                  <button type="button" title={t('settings.accounts.reconnect', 'Reconectar')} aria-label={t('settings.accounts.reconnect', 'Reconectar')}
                    onClick={() => void reconnectAccount(a)} className="rounded p-0.5 hover:bg-accent">
                    <RefreshCw className="size-3.5" aria-hidden />
                  </button>
                )}
              </div>
              <div className="truncate text-xs text-muted-foreground">{`${a.sipUser}@${a.sipDomain} (${a.transport})`}</div>
            </div>
            {!managed && (
              <>
                <div className="flex gap-1 opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100">
                  <button type="button" aria-label={t('common.edit', 'Editar')} onClick={() => setForm(a.id)} className="rounded p-1.5 hover:bg-accent">
                    <Pencil className="size-3.5" aria-hidden />
                  </button>
                  <button type="button" aria-label={t('common.delete', 'Excluir')} onClick={() => void deleteAccount(a.id)} className="rounded p-1.5 text-red-500 hover:bg-accent">
                    <Trash2 className="size-3.5" aria-hidden />
                  </button>
                </div>
                <Switch checked={a.registerOnStart} title={t('settings.accounts.autoRegister', 'Registro automático')} label={t('settings.accounts.autoRegister', 'Registro automático')}
                  onChange={(on) => setAutoRegister(a, on)} />
              </>
            )}
          </li>
        ))}
      </ul>
      {accounts.length === 0 && form === null && (
        <p className="py-6 text-center text-sm text-muted-foreground">{t('settings.accounts.noAccounts', 'Nenhuma conta')}</p>
      )}
      {form === 'new' && !managed && (
        <div className="mt-3">
          <AccountForm initial={NEW_ACCOUNT} onCancel={() => setForm(null)} onSubmit={add} />
        </div>
      )}
    </div>
  );
}

export function AccountForm({ initial, editing = false, onSubmit, onCancel }: {
  initial: AccountFormValues;
  editing?: boolean;
  onSubmit: (v: AccountFormValues) => Promise<void>;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  const [v, setV] = useState(initial);
  const [busy, setBusy] = useState(false);
  const set = <K extends keyof AccountFormValues>(key: K, value: AccountFormValues[K]) => setV((old) => ({ ...old, [key]: value }));
  const canSubmit = v.sipUser.trim() !== '' && v.sipDomain.trim() !== '' && !busy;

  const submit = async () => {
    if (!canSubmit) return;
    setBusy(true);
    try {
      await onSubmit(v);
    } catch (error) {
      // The form stays open with its values, and the core's refusal is shown.
      toastFailure('save account failed', error);
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="rounded-lg border bg-card p-4" aria-label={editing ? t('settings.accounts.edit', 'Editar conta') : t('settings.accounts.new', 'Nova conta')}
      onSubmit={(e) => { e.preventDefault(); void submit(); }}>
      <div className="mb-2 flex items-center justify-between">
        <h3 className="text-sm font-semibold">{editing ? t('settings.accounts.edit', 'Editar conta') : t('settings.accounts.new', 'Nova conta')}</h3>
        <button type="button" aria-label={t('common.close', 'Fechar')} onClick={onCancel} className="rounded p-1 hover:bg-accent">
          <X className="size-4" aria-hidden />
        </button>
      </div>
      <TextField icon={User} placeholder={t('settings.accounts.displayName', 'Nome de exibição')} value={v.displayName} onChange={(x) => set('displayName', x)} />
      <TextField icon={AtSign} placeholder={t('settings.accounts.sipUser', 'Usuário SIP')} value={v.sipUser} onChange={(x) => set('sipUser', x)} />
      <TextField icon={Globe} placeholder={t('settings.accounts.domain', 'Domínio')} value={v.sipDomain} onChange={(x) => set('sipDomain', x)} />
      <TextField icon={KeyRound} type="password" placeholder={editing ? t('settings.accounts.passwordKeep', 'Senha (em branco = manter)') : t('settings.accounts.password', 'Senha')}
        value={v.sipPassword} onChange={(x) => set('sipPassword', x)} />
      <TextField icon={User} placeholder={t('settings.accounts.authUser', 'Auth User (opcional)')} value={v.authUser} onChange={(x) => set('authUser', x)} />
      <TextField icon={Server} placeholder={t('settings.accounts.outboundProxy', 'Outbound Proxy (opcional)')} value={v.outboundProxy} onChange={(x) => set('outboundProxy', x)} />
      <TextField icon={Voicemail} placeholder={t('settings.accounts.voicemailNumber')} value={v.voicemailNumber} onChange={(x) => set('voicemailNumber', x)} />
      <TextField icon={Voicemail} placeholder={t('settings.accounts.voicemailUri')} value={v.voicemailUri} onChange={(x) => set('voicemailUri', x)} />
      <TextField icon={PhoneIncoming} placeholder={t('settings.accounts.pickupPrefix')} value={v.pickupPrefix} onChange={(x) => set('pickupPrefix', x)} />
      <div className="mt-3 flex flex-wrap items-end gap-4">
        <div>
          <div className="mb-1 text-xs text-muted-foreground">{t('settings.accounts.transport', 'Transporte')}</div>
          <ChipGroup<Transport> label={t('settings.accounts.transport', 'Transporte')} value={v.transport}
            options={(['UDP', 'TCP', 'TLS'] as const).map((x) => ({ value: x, label: x }))}
            onChange={(x) => setV((old) => ({
              ...old, transport: x, port: x === 'TLS' ? '5061' : '5060', srtpMode: x === 'TLS' ? 'optional' : 'disabled',
            }))} />
        </div>
        <label className="block">
          <div className="mb-1 text-xs text-muted-foreground">{t('settings.accounts.port', 'Porta')}</div>
          <input aria-label={t('settings.accounts.port', 'Porta')} value={v.port} onChange={(e) => set('port', e.target.value)}
            className="h-8 w-20 rounded-md border border-input bg-background px-2 text-sm outline-none focus:ring-2 focus:ring-ring" />
        </label>
      </div>
      <div className="mt-3">
        <div className="mb-1 flex items-center gap-1 text-xs text-muted-foreground"><Route className="size-3" aria-hidden />{t('settings.accounts.srtp')}</div>
        <ChipGroup<SrtpMode> label={t('settings.accounts.srtp')} value={v.srtpMode} onChange={(x) => set('srtpMode', x)} options={[
          { value: 'disabled', label: t('settings.network.srtpDisabled', 'Desabilitado') },
          { value: 'optional', label: t('settings.network.srtpOptional', 'Opcional') },
          { value: 'mandatory', label: t('settings.network.srtpMandatory', 'Obrigatório') },
        ]} />
        <p className="mt-1 text-xs text-muted-foreground">{t('settings.accounts.srtpHint')}</p>
      </div>
      <SwitchRow label={t('settings.accounts.autoRegister', 'Registro automático')} checked={v.registerOnStart} onChange={(x) => set('registerOnStart', x)} />
      <button type="submit" disabled={!canSubmit}
        className="mt-2 flex w-full items-center justify-center gap-2 rounded-md bg-primary py-2 text-sm font-medium text-primary-foreground disabled:opacity-40">
        {busy && <Loader2 className="size-4 animate-spin" aria-hidden />}
        {editing ? t('settings.accounts.save', 'Salvar') : t('settings.accounts.register', 'Registrar')}
      </button>
    </form>
  );
}

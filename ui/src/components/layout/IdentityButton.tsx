// The expanded rail's round badge: the agent's status and pause menu during
// an agent session, the user's presence otherwise.
import * as Menu from '@radix-ui/react-dropdown-menu';
import { Check } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../../lib/errorText';
import { miscService } from '../../features/settings/api/miscService';
import { logError } from '../../lib/log';
import { cn } from '../../lib/utils';
import { loadPausas } from '../../features/agent/api/agent';
import { agentService } from '../../features/agent/api/agentService';
import { fetchSetting, writeSetting } from '../../features/settings/api/settings';
import { useAccountsStore } from '../../features/accounts/store/accountsStore';
import { useAgentStore } from '../../features/agent/store/agentStore';
import { toastFailure } from '../../lib/failureToast';
import { toast } from '../../lib/toast';
import { Tooltip } from '../shared/Tooltip';
import { firstLetters, nameInitials } from './initials';
import { PRESENCE_OPTIONS, presenceOption } from './presence';
import { shownErrorText } from '../../lib/coreTexts';

const itemClass =
  'flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-accent';

function Badge({ label, dot }: { label: string; dot: string }) {
  return (
    <span className="relative flex size-10 items-center justify-center rounded-full bg-secondary text-xs font-semibold text-secondary-foreground">
      {label}
      <span className={cn('absolute right-0 bottom-0 size-3 rounded-full border-2 border-sidebar', dot)} />
    </span>
  );
}

// The button's name starts with the initials it shows, so that a user who
// says what they see (voice control) names it.
function MenuShell({ tooltip, initials, badge, children }: { tooltip: string; initials: string; badge: React.ReactNode; children: React.ReactNode }) {
  return (
    <Menu.Root modal={false}>
      <Tooltip content={tooltip} side="right">
        <Menu.Trigger asChild>
          <button type="button" aria-label={initials ? `${initials}, ${tooltip}` : tooltip} data-identity className="no-drag rounded-full outline-none focus-visible:ring-2 focus-visible:ring-ring">
            {badge}
          </button>
        </Menu.Trigger>
      </Tooltip>
      <Menu.Portal>
        <Menu.Content
          side="right"
          align="end"
          sideOffset={8}
          className="z-50 min-w-56 rounded-lg border bg-popover p-1 text-popover-foreground elev-lg"
        >
          {children}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

function AgentIdentity() {
  const { t } = useTranslation();
  const session = useAgentStore((s) => s.session)!;
  const status = useAgentStore((s) => s.status);
  const pausas = useAgentStore((s) => s.pausas);
  const currentPausaId = useAgentStore((s) => s.currentPausaId);
  const currentPausaLabel = useAgentStore((s) => s.currentPausaLabel);
  const name = session.nome || session.login;
  const dot = status === 'available' ? 'bg-success' : status === 'paused' ? 'bg-amber-500' : 'bg-slate-400';
  const statusKey = `agent.status.${status}`;
  const tooltip = currentPausaLabel || t(statusKey, { defaultValue: '' }) || t('agent.title');

  const act = (run: () => Promise<unknown>, done: string) =>
    run().then(
      () => toast(t(done), 'success'),
      (error) => toast(shownErrorText(error), 'error'),
    );

  return (
    <MenuShell tooltip={tooltip} initials={nameInitials(name)} badge={<Badge label={nameInitials(name)} dot={dot} />}>
      <div className="px-2 py-1.5">
        <div className="text-sm font-medium">{name}</div>
        <div className="text-xs text-muted-foreground">{t('agent.headerPill', { ramal: session.ramal })}</div>
      </div>
      <Menu.Separator className="my-1 h-px bg-border" />
      <Menu.Item className={itemClass} onSelect={() => void act(() => agentService.unpause(), 'agent.actions.unpaused')}>
        <Check className={cn('size-4', status !== 'available' && 'invisible')} />
        {t('agent.status.available')}
      </Menu.Item>
      {pausas.length === 0 ? (
        <div className="px-2 py-1.5 text-sm text-muted-foreground italic">{t('agent.pausas.empty')}</div>
      ) : (
        pausas.map((p) => (
          <Menu.Item
            key={p.uuid}
            className={itemClass}
            onSelect={() => void act(() => agentService.pause(p.uuid), 'agent.actions.paused')}
          >
            <Check className={cn('size-4', p.uuid !== currentPausaId && 'invisible')} />
            {p.descricao}
          </Menu.Item>
        ))
      )}
      <Menu.Separator className="my-1 h-px bg-border" />
      <Menu.Item className={itemClass} onSelect={() => void act(() => agentService.logout(), 'agent.actions.loggedOut')}>
        {t('agent.pausas.logoff')}
      </Menu.Item>
    </MenuShell>
  );
}

function publishPresence(accountId: string | null, status: string, onFailure: (error: unknown) => void) {
  if (accountId) miscService.setPresence(accountId, status).catch(onFailure);
}

function PresenceIdentity() {
  const { t } = useTranslation();
  const accounts = useAccountsStore((s) => s.accounts);
  const defaultId = useAccountsStore((s) => s.defaultAccountId);
  const account = accounts.find((a) => a.id === defaultId) ?? null;
  const [chosen, setChosen] = useState<string | null>(null);

  // The stored choice is read and published again whenever the default account changes.
  useEffect(() => {
    let live = true;
    fetchSetting('presence.status')
      .then((stored) => {
        if (!live || typeof stored !== 'string' || !presenceOption(stored)) return;
        setChosen(stored);
        publishPresence(defaultId, stored, () => {});
      })
      // Without a stored choice the badge shows no presence, as before any choice.
      .catch((error: unknown) => logError('presence not read', error));
    return () => {
      live = false;
    };
  }, [defaultId]);

  const option = presenceOption(chosen);
  const choose = (id: string) => {
    setChosen(id);
    writeSetting('presence.status', id).catch((error: unknown) => toastFailure('presence store failed', error));
    publishPresence(defaultId, id, (error) => toastFailure('set presence failed', error));
  };

  return (
    <MenuShell
      tooltip={t(option ? option.label : 'presence.status')}
      initials={firstLetters(account?.displayName)}
      badge={<Badge label={firstLetters(account?.displayName)} dot={option?.color ?? 'bg-slate-400'} />}
    >
      <div className="px-2 py-1.5">
        <div className="text-sm font-medium">{account ? account.displayName : t('app.noAccount')}</div>
        {account && (
          <div className="text-xs text-muted-foreground">
            {account.sipUser}@{account.sipDomain}
          </div>
        )}
      </div>
      <Menu.Separator className="my-1 h-px bg-border" />
      {PRESENCE_OPTIONS.map((o) => (
        <Menu.Item key={o.id} className={itemClass} onSelect={() => choose(o.id)}>
          <span className={cn('size-2.5 rounded-full', o.color)} />
          <span className="flex-1">{t(o.label)}</span>
          {o.id === chosen && <Check className="size-4" />}
        </Menu.Item>
      ))}
    </MenuShell>
  );
}

/** Loads the pause reasons whenever an agent session begins. */
export function usePausasLoader(): void {
  const { t } = useTranslation();
  const session = useAgentStore((s) => s.session);
  useEffect(() => {
    if (!session) return;
    let live = true;
    loadPausas(() => live).catch((error: unknown) => {
      logError('load pausas failed', error);
      if (live) toast(t('agent.errors.pausasFailed', { detail: errorText(error) }), 'error');
    });
    return () => {
      live = false;
    };
  }, [session, t]);
}

export function IdentityButton() {
  const hasSession = useAgentStore((s) => s.session !== null);
  return hasSession ? <AgentIdentity /> : <PresenceIdentity />;
}

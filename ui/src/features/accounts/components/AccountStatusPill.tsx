import * as Popover from '@radix-ui/react-popover';
import { RefreshCw } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { AccountRecord } from '../../../bridge/commands';
import { cn } from '../../../lib/utils';
import { switchRegisterOnStart } from '../api/registration';
import { forceReregister } from '../../calls';
import { useAccountsStore } from '../store/accountsStore';
import { useCallStore } from '../../calls/store/callStore';
import { useManaged } from '../../provisioning/store/provisioningStore';
import { accountStatus, pillDot, pillSummary, type AccountStatus } from './accountStatus';
import { registrationFailure } from '../../../lib/registrationFailure';
import { Tooltip } from '../../../components/shared/Tooltip';
import { reportFailure } from '../../../lib/failureToast';

const DOT: Record<AccountStatus, string> = {
  registered: 'bg-emerald-500',
  registering: 'bg-amber-500 animate-pulse',
  failed: 'bg-red-500',
  unregistered: 'bg-zinc-400',
  disabled: 'bg-zinc-300 dark:bg-zinc-600',
};
const TEXT: Record<AccountStatus, string> = {
  registered: 'status.connected',
  registering: 'status.connecting',
  failed: 'status.failed',
  unregistered: 'status.disconnected',
  disabled: 'status.disabled',
};
const PILL_DOT = { registering: DOT.registering, registered: DOT.registered, failed: DOT.failed, idle: DOT.unregistered };

function switchAutoRegister(account: AccountRecord, on: boolean): Promise<void> {
  return switchRegisterOnStart(account, on).catch(reportFailure('account switch failed'));
}

export function AccountStatusPill({ direction = 'up', compact = false }: { direction?: 'up' | 'down'; compact?: boolean }) {
  const { t } = useTranslation();
  const accounts = useAccountsStore((s) => s.accounts);
  const registrations = useCallStore((s) => s.registrations);
  const problems = useCallStore((s) => s.registrationProblems);
  const managed = useManaged();
  const [open, setOpen] = useState(false);
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Tooltip content={t('status.tooltip')} disabled={open}>
        <Popover.Trigger asChild>
          <button
            type="button"
            data-status-pill
            className={cn(
              'no-drag flex items-center gap-1.5 rounded-full hover:bg-accent',
              compact ? 'px-2 py-0.5 text-[11px]' : 'px-1.5 text-[11px]',
            )}
          >
            <span className={cn('size-2 rounded-full', PILL_DOT[pillDot(accounts, registrations)])} />
            <span>{pillSummary(t, accounts, registrations)}</span>
          </button>
        </Popover.Trigger>
      </Tooltip>
      <Popover.Portal>
        <Popover.Content
          side={direction === 'up' ? 'top' : 'bottom'}
          align="start"
          sideOffset={6}
          className="z-50 w-[260px] rounded-lg border bg-popover p-2 text-popover-foreground elev-md"
        >
          <div className="px-1 pb-1 text-xs font-semibold">{t('status.popoverTitle')}</div>
          {accounts.length === 0 && <p className="px-1 text-xs text-muted-foreground">{t('status.noAccounts')}</p>}
          {accounts.map((a) => {
            const status = accountStatus(a, registrations);
            const failure = status === 'failed' ? registrationFailure(t, problems[a.id]) : null;
            const dot = <span className={cn('size-2 shrink-0 rounded-full', DOT[status])} data-account-mark={status} />;
            return (
              <div key={a.id} className="flex items-center gap-2 rounded-md px-1 py-1.5 text-xs" data-account-row={a.id}>
                {failure ? (
                  <Tooltip content={failure.hint}>
                    <span className="flex shrink-0" tabIndex={0} aria-label={failure.hint}>
                      {dot}
                    </span>
                  </Tooltip>
                ) : (
                  dot
                )}
                <div className="min-w-0 flex-1">
                  <div className="truncate font-medium">{a.displayName || a.sipUser}</div>
                  <div className="truncate font-mono text-[10px] text-muted-foreground">
                    {a.sipUser}@{a.sipDomain} · {a.transport}
                  </div>
                  <div
                    className={cn('text-[10px]', failure ? 'text-destructive' : 'text-muted-foreground')}
                    data-account-status
                    title={failure?.hint}
                  >
                    {failure ? failure.text : t(TEXT[status])}
                  </div>
                </div>
                {(status === 'failed' || status === 'unregistered') && (
                  <button
                    type="button"
                    title={t('settings.accounts.reconnect')}
                    aria-label={t('settings.accounts.reconnect')}
                    onClick={() => forceReregister(a.id).catch(reportFailure('reconnect failed'))}
                    className="rounded p-1 hover:bg-accent"
                  >
                    <RefreshCw className="size-3" />
                  </button>
                )}
                {!managed && (
                  <button
                    type="button"
                    role="switch"
                    aria-checked={a.registerOnStart}
                    title={t('settings.accounts.autoRegister')}
                    onClick={() => void switchAutoRegister(a, !a.registerOnStart)}
                    className={cn(
                      'relative h-4 w-7 shrink-0 rounded-full transition-colors',
                      a.registerOnStart ? 'bg-primary' : 'bg-muted',
                    )}
                  >
                    <span
                      className={cn(
                        'absolute top-0.5 size-3 rounded-full bg-white transition-all',
                        a.registerOnStart ? 'left-3.5' : 'left-0.5',
                      )}
                    />
                  </button>
                )}
              </div>
            );
          })}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

import { Check, ChevronDown } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { AccountRecord } from '../../../bridge/commands';
import { cn } from '../../../lib/utils';
import type { RegistrationSummary } from '../store/accountsStore';

const DOT: Record<RegistrationSummary, string> = {
  registered: 'bg-emerald-500',
  registering: 'bg-amber-500',
  failed: 'bg-red-500',
  unregistered: 'bg-zinc-400',
};
const LABEL: Record<RegistrationSummary, string> = {
  registered: 'status.connected',
  registering: 'status.connecting',
  failed: 'status.failed',
  unregistered: 'status.offline',
};

/** A registration text as one of the four presented states; anything unknown counts as unregistered. */
export function presentedState(state: string | undefined): RegistrationSummary {
  return state === 'registered' || state === 'registering' || state === 'failed' ? state : 'unregistered';
}

const accountName = (a: AccountRecord) => a.displayName || a.sipUser;

export interface AccountSelectorProps {
  accounts: AccountRecord[];
  activeId: string;
  overall: RegistrationSummary;
  registrations: Record<string, string>;
  open: boolean;
  onToggle: () => void;
  onPick: (id: string) => void;
}

export function AccountSelector({ accounts, activeId, overall, registrations, open, onToggle, onPick }: AccountSelectorProps) {
  const { t } = useTranslation();
  const active = accounts.find((a) => a.id === activeId);
  const choosable = accounts.length > 1;
  return (
    <div className="relative" data-account-selector>
      <button
        type="button"
        aria-expanded={choosable ? open : undefined}
        onClick={() => choosable && onToggle()}
        className={cn('flex w-full items-center gap-2 rounded-lg border px-3 py-2 text-left text-sm', choosable && 'hover:bg-accent')}
      >
        <span className={cn('size-2 shrink-0 rounded-full', DOT[overall])} data-dot={overall} />
        <span className="shrink-0 text-xs text-muted-foreground">{t(LABEL[overall])}</span>
        <span className="min-w-0 flex-1 truncate font-medium">{active ? accountName(active) : ''}</span>
        {choosable && <ChevronDown className={cn('size-4 shrink-0 transition-transform', open && 'rotate-180')} />}
      </button>
      {choosable && open && (
        <ul role="listbox" className="absolute inset-x-0 top-full z-30 mt-1 overflow-hidden rounded-lg border bg-popover elev-md">
          {accounts.map((a) => {
            const own = presentedState(registrations[a.id]);
            const current = a.id === activeId;
            return (
              <li key={a.id} role="option" aria-selected={current}>
                <button
                  type="button"
                  onClick={() => onPick(a.id)}
                  className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm hover:bg-accent"
                >
                  <span className={cn('size-2 shrink-0 rounded-full', DOT[own])} data-dot={own} />
                  <span className="min-w-0 flex-1">
                    <span className="block truncate font-medium">{accountName(a)}</span>
                    <span className="block truncate font-mono text-xs text-muted-foreground">
                      {a.sipUser}@{a.sipDomain}
                    </span>
                  </span>
                  {current && (
                    <span className="flex shrink-0 items-center gap-1 text-xs text-primary">
                      <Check className="size-3.5" />
                      {t('common.active')}
                    </span>
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

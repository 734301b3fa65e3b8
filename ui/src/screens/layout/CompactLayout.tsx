import { useTranslation } from 'react-i18next';
import { NavLink } from 'react-router';
import { brandInfo } from '../../lib/brand';
import { cn } from '../../lib/utils';
import { CallScreen } from '../../features/calls/screens/CallScreen';
import { MinimizedCallBar } from '../../features/calls/screens/MinimizedCallBar';
import { ScreenOutlet } from './ScreenOutlet';
import { setDefaultAccount } from '../../features/accounts/api/accounts';
import { useAccountsStore } from '../../features/accounts/store/accountsStore';
import { useAgentStore } from '../../features/agent/store/agentStore';
import { callScreenShown, useCallStore } from '../../features/calls/store/callStore';
import { useProvisioningStore } from '../../features/provisioning/store/provisioningStore';
import { AccountStatusPill } from '../../features/accounts/components/AccountStatusPill';
import { toast } from '../../lib/toast';
import { AgentPill } from '../../features/agent/components/AgentPill';
import { AutoAnswerButton, DndButton, QuitButton, ThemeButton } from '../../components/layout/buttons';
import { Logo } from '../../components/layout/Logo';
import { usePageTitle } from '../../components/layout/PageHeader';
import { visibleNavItems } from '../../components/layout/navItems';
import { shownErrorText } from '../../lib/coreTexts';

function AccountSelector() {
  const { t } = useTranslation();
  const accounts = useAccountsStore((s) => s.accounts);
  const defaultId = useAccountsStore((s) => s.defaultAccountId);
  const onStart = accounts.filter((a) => a.registerOnStart);
  if (onStart.length < 2) return null;
  return (
    <select
      aria-label={t('settings.tabs.accounts')}
      value={defaultId ?? ''}
      onChange={(e) =>
        void setDefaultAccount(e.target.value).catch((error) => toast(shownErrorText(error), 'error'))
      }
      className="no-drag max-w-32 truncate rounded-md border bg-background px-1.5 py-0.5 text-xs"
    >
      {onStart.map((a) => (
        <option key={a.id} value={a.id}>
          {a.displayName}
        </option>
      ))}
    </select>
  );
}

function Header() {
  const hasSession = useAgentStore((s) => s.session !== null);
  return (
    <header className="drag-region flex h-12 shrink-0 items-center justify-between gap-2 border-b px-3">
      <div className="flex min-w-0 items-center gap-2">
        <Logo size={24} />
        <span className="truncate text-sm font-semibold">{brandInfo.name}</span>
        {!hasSession && <AccountSelector />}
        {hasSession ? <AgentPill /> : <AccountStatusPill direction="down" compact />}
      </div>
      <div className="flex items-center gap-1">
        <AutoAnswerButton side="bottom" className="size-8" />
        <DndButton side="bottom" compact className="size-8" />
        <ThemeButton side="bottom" className="size-8" />
        <QuitButton side="bottom" className="size-8" />
      </div>
    </header>
  );
}

function BottomNav() {
  const { t } = useTranslation();
  const features = useProvisioningStore((s) => s.features);
  return (
    <nav className="flex h-16 shrink-0 items-stretch border-t bg-sidebar" aria-label={t('a11y.navigation')} data-nav="bottom">
      {visibleNavItems(features).map((item) => (
        <NavLink
          key={item.path}
          to={item.path}
          end
          className={({ isActive }) =>
            cn(
              'relative flex flex-1 flex-col items-center justify-center gap-1 text-[11px] text-muted-foreground',
              isActive && 'font-semibold text-primary',
            )
          }
        >
          {({ isActive }) => (
            <>
              <item.icon className="size-5" strokeWidth={isActive ? 2.5 : 2} />
              <span>{t(item.compactLabel)}</span>
              {isActive && <span className="absolute bottom-1 h-0.5 w-6 rounded-full bg-primary" aria-hidden />}
            </>
          )}
        </NavLink>
      ))}
    </nav>
  );
}

export function CompactLayout() {
  const activeCall = useCallStore((s) => s.activeCall !== null);
  const minimized = useCallStore((s) => s.callMinimized);
  const callShown = useCallStore(callScreenShown);
  const title = usePageTitle();
  return (
    <div className="flex h-full flex-col" data-layout="compact">
      <Header />
      {activeCall && minimized && <MinimizedCallBar />}
      <main className="min-h-0 flex-1 overflow-auto">
        {/* The narrow window has no room for the title the wide one shows; the call screen names its caller instead. */}
        {!callShown && <h1 className="sr-only">{title}</h1>}
        {callShown ? <CallScreen /> : <ScreenOutlet />}
      </main>
      <BottomNav />
    </div>
  );
}

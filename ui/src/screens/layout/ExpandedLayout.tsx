import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { NavLink, useLocation } from 'react-router';
import { miscService } from '../../features/settings/api/miscService';
import { brandInfo } from '../../lib/brand';
import { cn } from '../../lib/utils';
import { CallPanel } from '../../features/calls/screens/CallPanel';
import { MinimizedCallBar } from '../../features/calls/screens/MinimizedCallBar';
import { ScreenOutlet } from './ScreenOutlet';
import { useAgentStore } from '../../features/agent/store/agentStore';
import { callScreenShown, useCallStore } from '../../features/calls/store/callStore';
import { useProvisioningStore } from '../../features/provisioning/store/provisioningStore';
import { AccountStatusPill } from '../../features/accounts/components/AccountStatusPill';
import { Tooltip } from '../../components/shared/Tooltip';
import { AgentPill } from '../../features/agent/components/AgentPill';
import { AutoAnswerButton, DndButton, QuitButton, ThemeButton } from '../../components/layout/buttons';
import { IdentityButton, usePausasLoader } from '../../components/layout/IdentityButton';
import { Logo } from '../../components/layout/Logo';
import { visibleNavItems } from '../../components/layout/navItems';
import { PageHeader } from '../../components/layout/PageHeader';

function useVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    miscService.appVersion().then(
      (v) => live && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

function Rail() {
  const { t } = useTranslation();
  const features = useProvisioningStore((s) => s.features);
  const inCall = useCallStore((s) => s.activeCall !== null);
  // The tooltip's trigger hands the link a plain class name, so the active
  // entry is found here rather than by the link itself.
  const { pathname } = useLocation();
  return (
    <nav className="flex w-[72px] shrink-0 flex-col items-center border-r border-sidebar-border bg-sidebar" aria-label={t('a11y.rail')} data-nav="rail">
      <div className="drag-region flex h-14 w-full items-center justify-center">
        <Logo size={28} />
      </div>
      <div className="flex flex-col items-center gap-1">
        {visibleNavItems(features).map((item) => {
          const label = t(item.expandedLabel);
          const showCall = inCall && item.path === '/';
          const active = pathname === item.path;
          return (
            <Tooltip key={item.path} content={showCall ? `${label} · ${t('nav.inCall')}` : label} side="right">
              <NavLink
                to={item.path}
                end
                aria-label={label}
                className={cn(
                  'no-drag relative flex size-11 items-center justify-center rounded-xl text-muted-foreground transition-colors hover:bg-accent hover:text-foreground',
                  active && 'bg-primary/15 text-primary hover:bg-primary/15 hover:text-primary',
                )}
              >
                <item.icon className="size-5" />
                {showCall && (
                  // One pulse when the call starts: an endless one would keep the
                  // whole window repainting for as long as the call lasts.
                  <span
                    className="absolute top-2 right-2 size-2 animate-pulse rounded-full bg-success"
                    style={{ animationIterationCount: 1 }}
                    aria-hidden
                  />
                )}
              </NavLink>
            </Tooltip>
          );
        })}
      </div>
      <div className="mt-auto flex flex-col items-center gap-1 pb-3">
        <AutoAnswerButton side="right" className="size-11" />
        <DndButton side="right" compact={false} className="size-11" />
        <ThemeButton side="right" className="size-11" />
        <QuitButton side="right" className="size-11" />
        <div className="mt-2">
          <IdentityButton />
        </div>
      </div>
    </nav>
  );
}

function Footer() {
  const hasSession = useAgentStore((s) => s.session !== null);
  const dnd = useCallStore((s) => s.dnd);
  const version = useVersion();
  return (
    <footer className="flex h-6 shrink-0 items-center justify-between border-t px-3 text-[11px] text-muted-foreground">
      <div className="flex items-center">{hasSession ? <AgentPill /> : <AccountStatusPill />}</div>
      <div className="flex items-center gap-3">
        {dnd && <span className="font-semibold text-destructive">DND</span>}
        <span>{version ? `${brandInfo.name} ${version}` : brandInfo.name}</span>
      </div>
    </footer>
  );
}

export function ExpandedLayout() {
  usePausasLoader();
  const activeCall = useCallStore((s) => s.activeCall !== null);
  const callShown = useCallStore(callScreenShown);
  return (
    <div className="flex h-full flex-col" data-layout="expanded">
      <div className="flex min-h-0 flex-1">
        <Rail />
        <main className="flex min-w-0 flex-1 flex-col">
          {callShown ? (
            <CallPanel />
          ) : (
            <>
              {activeCall && <MinimizedCallBar />}
              <PageHeader />
              <div className="min-h-0 flex-1 overflow-auto">
                <ScreenOutlet />
              </div>
            </>
          )}
        </main>
      </div>
      <Footer />
    </div>
  );
}

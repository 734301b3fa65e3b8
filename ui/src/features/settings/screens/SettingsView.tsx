// The settings screen: twelve tabs in three groups, a sidebar in the
// expanded layout and cards in the compact one.
import { useEffect, useMemo, useState, type ComponentType } from 'react';
import {
  Activity, ArrowLeft, Bell, ChevronRight, Circle, Keyboard, Mic, Network, Palette, Plug, Shield, Users, Video,
  Wrench, type LucideIcon,
} from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { cn } from '../../../lib/utils';
import { SETTINGS_GROUPS, visibleSettingsTabs, type SettingsTabDef, type SettingsTabId } from '../../../lib/settingsTabs';
import { loadSettings, settingsLoaded } from '../api/settings';
import { useProvisioningStore, type FeatureName } from '../../provisioning/store/provisioningStore';
import { useLayoutStore } from '../store/layoutStore';
import { telemetryService } from '../api/telemetryService';
import { ManagedBanner } from '../../provisioning';
import { AccountsTab } from './AccountsTab';
import { NetworkTab } from './NetworkTab';
import { IntegrationsTab } from './IntegrationsTab';
import { AudioTab } from './AudioTab';
import { VideoTab } from './VideoTab';
import { RecordingTab } from './RecordingTab';
import { NotificationsTab } from './NotificationsTab';
import { AppearanceTab } from './AppearanceTab';
import { SoftkeysTab } from './SoftkeysTab';
import { DiagnosticsTab } from './DiagnosticsTab';
import { SecurityTab } from '../../security';
import { SystemTab } from './SystemTab';

const ICONS: Record<SettingsTabId, LucideIcon> = {
  accounts: Users, network: Network, integrations: Plug, audio: Mic, video: Video, recording: Circle,
  notifications: Bell, appearance: Palette, softkeys: Keyboard, diagnostics: Activity, security: Shield, system: Wrench,
};

// The Portuguese texts, shown while a resource lacks the key.
const LABELS: Record<SettingsTabId, [string, string]> = {
  accounts: ['Contas SIP', 'Gerenciar contas e registro'],
  network: ['Rede / NAT', 'Transporte, STUN, TURN, ICE'],
  integrations: ['Integrações', 'Webhook, provisioning, CRM'],
  audio: ['Áudio', 'Dispositivos, codecs, EC'],
  video: ['Vídeo', 'Câmera, resolução, codecs'],
  recording: ['Gravação', 'Formato, pasta, limites'],
  notifications: ['Notificações', 'Toques, auto-atendimento'],
  appearance: ['Aparência', 'Tema, idioma, fonte'],
  softkeys: ['Softkeys', 'Teclas F1–F6 programáveis'],
  diagnostics: ['Diagnóstico', 'Fluxo SIP, estatísticas RTP'],
  security: ['Segurança', 'PIN, bloqueio automático'],
  system: ['Sistema', 'Autostart, logs, backup'],
};
const GROUP_LABELS: Record<string, string> = { connection: 'Conexão', media: 'Mídia', app: 'Aplicativo' };

const CONTENT: Record<SettingsTabId, ComponentType> = {
  accounts: AccountsTab, network: NetworkTab, integrations: IntegrationsTab,
  audio: AudioTab, video: VideoTab, recording: RecordingTab,
  notifications: NotificationsTab, appearance: AppearanceTab, softkeys: SoftkeysTab,
  diagnostics: DiagnosticsTab, security: SecurityTab, system: SystemTab,
};

function Tile({ tab, small = false }: { tab: SettingsTabDef; small?: boolean }) {
  const Icon = ICONS[tab.id];
  return (
    <span className={cn('flex shrink-0 items-center justify-center rounded-md text-white', tab.tile, small ? 'size-6' : 'size-8')}>
      <Icon className={small ? 'size-3.5' : 'size-4'} aria-hidden />
    </span>
  );
}

function useVisibleTabs(): SettingsTabDef[] {
  const settingsTabs = useProvisioningStore((s) => s.settingsTabs);
  const features = useProvisioningStore((s) => s.features);
  return useMemo(
    () => visibleSettingsTabs(settingsTabs, (name) => useProvisioningStore.getState().isFeatureEnabled(name as FeatureName)),
    // The features map is what isFeatureEnabled reads.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [settingsTabs, features],
  );
}

function TabContent({ id }: { id: SettingsTabId }) {
  const Content = CONTENT[id];
  return <Content />;
}

export function SettingsView() {
  const { t } = useTranslation();
  const [loaded, setLoaded] = useState(settingsLoaded());
  const mode = useLayoutStore((s) => s.mode);
  const tabs = useVisibleTabs();
  const [chosen, setSelected] = useState<SettingsTabId | null>(null);

  useEffect(() => {
    let alive = true;
    void loadSettings().then(() => alive && setLoaded(true));
    return () => {
      alive = false;
    };
  }, []);

  // A tab that is no longer allowed is not shown; the expanded layout always
  // shows one. Worked out while drawing rather than set by an effect, whose
  // late run would undo a tab clicked as soon as the view drew.
  const allowed = chosen !== null && tabs.some((tab) => tab.id === chosen) ? chosen : null;
  const selected = allowed ?? (loaded && mode === 'expanded' ? (tabs[0]?.id ?? null) : null);

  useEffect(() => {
    if (selected) telemetryService.capture('settings_tab_opened', { tab: selected });
  }, [selected]);

  // Nothing of the tabs is drawn before the settings are read.
  if (!loaded) return <div className="h-full" data-view="settings" />;
  const current = tabs.find((tab) => tab.id === selected) ?? null;
  const groups = SETTINGS_GROUPS.map((g) => ({ id: g, tabs: tabs.filter((tab) => tab.group === g) })).filter((g) => g.tabs.length > 0);

  if (mode === 'compact') {
    return (
      <div className="flex h-full flex-col" data-testid="settings-view" data-view="settings">
        <ManagedBanner />
        {current ? (
          <div className="flex min-h-0 flex-1 flex-col">
            <button type="button" onClick={() => setSelected(null)} aria-label={t('settings.tabs.' + current.id, LABELS[current.id][0])}
              className="flex items-center gap-2 border-b px-3 py-2 text-sm font-medium hover:bg-accent">
              <ArrowLeft className="size-4" aria-hidden />
              <Tile tab={current} small />
              {t('settings.tabs.' + current.id, LABELS[current.id][0])}
            </button>
            <div className="min-h-0 flex-1 overflow-y-auto p-4" data-tab={current.id}>
              <TabContent id={current.id} />
            </div>
          </div>
        ) : (
          <div className="min-h-0 flex-1 space-y-4 overflow-y-auto p-3">
            {groups.map((g) => (
              <section key={g.id} className="rounded-xl border bg-card">
                <h2 className="px-3 pt-3 pb-1 text-xs font-semibold tracking-wide text-muted-foreground uppercase">
                  {t('settings.groups.' + g.id, GROUP_LABELS[g.id])}
                </h2>
                <ul>
                  {g.tabs.map((tab) => (
                    <li key={tab.id}>
                      <button type="button" onClick={() => setSelected(tab.id)} data-tab-button={tab.id}
                        className="flex w-full items-center gap-3 px-3 py-2.5 text-left hover:bg-accent">
                        <Tile tab={tab} />
                        <span className="min-w-0 flex-1">
                          <span className="block text-sm font-medium">{t('settings.tabs.' + tab.id, LABELS[tab.id][0])}</span>
                          <span className="block truncate text-xs text-muted-foreground">{t(`settings.${tab.id}.description`, LABELS[tab.id][1])}</span>
                        </span>
                        <ChevronRight className="size-4 text-muted-foreground" aria-hidden />
                      </button>
                    </li>
                  ))}
                </ul>
              </section>
            ))}
          </div>
        )}
      </div>
    );
  }

  return (
    <div className="flex h-full flex-col" data-testid="settings-view" data-view="settings">
      <ManagedBanner />
      <div className="flex min-h-0 flex-1">
        <nav className="w-60 shrink-0 overflow-y-auto border-r p-3" aria-label={t('nav.settings')}>
          {groups.map((g) => (
            <div key={g.id} className="mb-4">
              <h2 className="px-2 pb-1 text-xs font-semibold tracking-wide text-muted-foreground uppercase">{t('settings.groups.' + g.id, GROUP_LABELS[g.id])}</h2>
              <ul>
                {g.tabs.map((tab) => (
                  <li key={tab.id}>
                    <button type="button" onClick={() => setSelected(tab.id)} data-tab-button={tab.id}
                      aria-current={tab.id === selected ? 'page' : undefined}
                      className={cn('flex w-full items-center gap-2.5 rounded-md px-2 py-1.5 text-left text-sm',
                        tab.id === selected ? 'bg-accent font-medium' : 'hover:bg-accent/60')}>
                      <Tile tab={tab} small />
                      {t('settings.tabs.' + tab.id, LABELS[tab.id][0])}
                    </button>
                  </li>
                ))}
              </ul>
            </div>
          ))}
        </nav>
        {current && (
          <section className="flex min-w-0 flex-1 flex-col" data-tab={current.id}>
            <header className="flex items-center gap-3 border-b px-6 py-4">
              <Tile tab={current} />
              <div>
                {/* The page header holds the screen's one level-one heading. */}
                <h2 className="text-base font-semibold">{t('settings.tabs.' + current.id, LABELS[current.id][0])}</h2>
                <p className="text-xs text-muted-foreground">{t(`settings.${current.id}.description`, LABELS[current.id][1])}</p>
              </div>
            </header>
            <div className="min-h-0 flex-1 overflow-y-auto px-6 py-4">
              <div className="max-w-2xl"><TabContent id={current.id} /></div>
            </div>
          </section>
        )}
      </div>
    </div>
  );
}

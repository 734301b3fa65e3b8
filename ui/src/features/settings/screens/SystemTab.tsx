// The system tab: updates, start-up, analytics consent, logs, the
// configuration file, reset and the about card.
import { useEffect, useRef, useState } from 'react';
import { Database, Download, FileText, Power, RefreshCw, RotateCcw, Upload, BarChart3 } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { logLevelNumber } from '../../../lib/logLines';
import { useSetting } from '../hooks/useSetting';
import { resetSettingsToDefaults } from './resetSettings';
import { brandInfo } from '../../../lib/brand';
import { miscService } from '../api/miscService';
import { filesService } from '../../recordings';
import { toast } from '../../../lib/toast';
import { configurationOf, importConfiguration } from '../api/configImport';
import { telemetryService } from '../api/telemetryService';
import { confirmDialog } from '../../../lib/dialogs';
import type { AppInfo } from '../../../bridge/commands';
import { toastFailure } from '../../../lib/failureToast';
import { ChoiceRow, ManagedBadge, SectionHeading, SwitchRow } from '../components/controls';
import { UpdaterSection } from '../../updates';
import { LogViewer } from './LogViewer';
import { shownErrorText } from '../../../lib/coreTexts';

type Level = 'error' | 'warning' | 'info' | 'debug';

export function exportFileName(ms: number): string {
  return `${brandInfo.exportPrefix}-${ms}.json`;
}

export function SystemTab() {
  const { t } = useTranslation();
  const [autostart, setAutostart, autostartManaged] = useSetting('sys.autostart');
  const [minimizeTray, setMinimizeTray, minimizeTrayManaged] = useSetting('sys.minimizeTray');
  const [startMin, setStartMin, startMinManaged] = useSetting('sys.startMin');
  const [logLevel, setLogLevel, logLevelManaged] = useSetting('sys.logLevel');
  const [consent, setConsentShown] = useState(telemetryService.consent);
  const installId = telemetryService.installId;
  const [exportLabel, setExportLabel] = useState<string | null>(null);
  const [importLabel, setImportLabel] = useState<string | null>(null);
  const [about, setAbout] = useState<AppInfo | null>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  useEffect(() => {
    let alive = true;
    const pending = timers.current;
    miscService.getAppInfo().then((info) => alive && setAbout(info), () => undefined);
    return () => {
      alive = false;
      pending.forEach(clearTimeout);
    };
  }, []);

  const later = (fn: () => void, ms: number) => timers.current.push(setTimeout(fn, ms));

  const onAutostart = (on: boolean) => {
    setAutostart(on);
    miscService.setAutostart(on).catch((e: unknown) => toastFailure('autostart failed', e));
  };
  const onMinimizeTray = (on: boolean) => {
    setMinimizeTray(on);
    miscService.setMinimizeToTray(on).catch((e: unknown) => toastFailure('minimize to tray failed', e));
  };
  const onLogLevel = (level: Level) => {
    setLogLevel(level);
    miscService.setLogLevel(logLevelNumber(level)).catch((e: unknown) => toastFailure('set log level failed', e));
  };
  const onConsent = (on: boolean) => {
    telemetryService.setConsent(on).catch((e: unknown) => toastFailure('consent not saved', e));
    setConsentShown(on ? 'granted' : 'denied');
  };

  const exportData = async () => {
    try {
      const data = await miscService.exportData();
      const path = await filesService.saveText(t('settings.system.exportTitle', 'Exportar configuração'),
        exportFileName(Date.now()), JSON.stringify(data, null, 2));
      if (!path) return;
      toast(t('common.savedTo', { path }), 'success');
      const done = t('settings.system.exported', 'Exportado!');
      setExportLabel(done);
      later(() => setExportLabel((l) => (l === done ? null : l)), 2000);
    } catch (e) {
      setExportLabel(t('errors.generic2', { defaultValue: 'Erro: {{error}}', error: shownErrorText(e) }));
    }
  };

  const importFile = async () => {
    try {
      const file = await filesService.openText(t('settings.system.importTitle', 'Importar configuração'), ['.json']);
      if (!file) return;
      const data = configurationOf(file.text);
      const taken = await importConfiguration(data);
      const result = t('settings.system.importedSummary', {
        contacts: t('settings.system.importedContacts', { count: taken.contacts }),
        softkeys: t('settings.system.importedSoftkeys', { count: taken.softkeys }),
        settings: t('settings.system.importedSettings', { count: taken.settings }),
      });
      setImportLabel(result);
      later(() => setImportLabel((l) => (l === result ? null : l)), 3000);
    } catch (e) {
      setImportLabel(t('errors.generic2', { defaultValue: 'Erro: {{error}}', error: shownErrorText(e) }));
    }
  };

  const reset = async () => {
    if (!(await confirmDialog(t('settings.system.resetDialogTitle'), t('settings.system.resetDialogBody')))) return;
    try {
      await resetSettingsToDefaults();
    } catch (error) {
      toastFailure('reset settings failed', error);
      return;
    }
    localStorage.clear();
    location.reload();
  };

  const btn = 'flex items-center gap-1.5 rounded-md border border-input px-3 py-1.5 text-sm hover:bg-accent';
  return (
    <div>
      <SectionHeading icon={RefreshCw} title={t('settings.updates.title')} />
      <UpdaterSection />

      <SectionHeading icon={Power} title={t('settings.system.startup')} />
      <SwitchRow label={t('settings.system.autostart')} checked={autostart} locked={autostartManaged} onChange={onAutostart} />
      <SwitchRow label={t('settings.system.minimizeTray')} checked={minimizeTray} locked={minimizeTrayManaged} onChange={onMinimizeTray} />
      <SwitchRow label={t('settings.system.startMinimized')} checked={startMin} locked={startMinManaged} onChange={setStartMin} />

      {/* A build without an analytics service has nothing to switch on or to name. */}
      {telemetryService.available && (
        <>
          <SectionHeading icon={BarChart3} title={t('settings.system.telemetry')} />
          <SwitchRow label={t('settings.system.telemetryEnabled')} description={t('settings.system.telemetryDescription')}
            checked={consent === 'granted'} onChange={onConsent} />
          {installId && (
            <p className="text-[11px] text-muted-foreground">{`${t('settings.system.telemetryInstallId')}: ${installId.slice(0, 8)}…`}</p>
          )}
        </>
      )}

      <SectionHeading icon={FileText} title={t('settings.system.logs')} />
      <ChoiceRow<Level> label={t('settings.system.logLevel', 'Nível de log')} value={logLevel as Level} disabled={logLevelManaged}
        badge={logLevelManaged ? <ManagedBadge /> : undefined} onChange={onLogLevel} options={[
        { value: 'error', label: 'Error' }, { value: 'warning', label: 'Warning' },
        { value: 'info', label: 'Info' }, { value: 'debug', label: 'Debug' },
      ]} />
      <LogViewer />

      <SectionHeading icon={Database} title={t('settings.system.data')} />
      <div className="flex flex-wrap gap-2">
        <button type="button" className={btn} onClick={exportData} data-action="export">
          <Download className="size-3.5" aria-hidden />{exportLabel ?? t('settings.system.export', 'Exportar')}
        </button>
        <button type="button" className={btn} onClick={() => void importFile()} data-action="import">
          <Upload className="size-3.5" aria-hidden />{importLabel ?? t('settings.system.import', 'Importar')}
        </button>
      </div>
      <button type="button" onClick={reset} className={`${btn} mt-4`}>
        <RotateCcw className="size-3.5" aria-hidden />{t('settings.system.resetDefaults')}
      </button>

      {about && (
        <div className="mt-6 rounded-lg border p-4 text-sm" data-testid="about">
          <div className="font-semibold">{`${about.name} v${about.version}`}</div>
          <p className="text-xs text-muted-foreground">{about.description}</p>
          <p className="mt-2 text-[11px] text-muted-foreground">{brandInfo.copyright}</p>
        </div>
      )}
    </div>
  );
}

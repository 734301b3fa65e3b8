// The integrations tab: the CRM webhook and the provisioned contact list.
import { useEffect, useRef, useState } from 'react';
import { Link, Loader2, Webhook, BookUser } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { parseHeaders } from '../../../lib/formInputs';
import { useSetting } from '../hooks/useSetting';
import { miscService } from '../api/miscService';
import { toastFailure } from '../../../lib/failureToast';
import { ManagedBadge, ManagedNote, SectionHeading, ShortInputRow, TextField } from '../components/controls';
import { shownErrorText } from '../../../lib/coreTexts';

function useTimer() {
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (fn: () => void, ms: number) => {
    clearTimeout(timer.current);
    timer.current = setTimeout(fn, ms);
  };
}

export function IntegrationsTab() {
  const { t } = useTranslation();
  // The webhook's fields are drafts until the core takes them: only an
  // accepted configuration is stored, so a refused one is neither kept nor
  // sent again at the next start.
  const [storedUrl, setStoredUrl, urlManaged] = useSetting('int.webhookUrl');
  const [storedHeaders, setStoredHeaders, headersManaged] = useSetting('int.webhookHeaders');
  const [url, setUrl] = useState(storedUrl);
  const [headers, setHeaders] = useState(storedHeaders);
  useEffect(() => setUrl(storedUrl), [storedUrl]);
  useEffect(() => setHeaders(storedHeaders), [storedHeaders]);
  const [provUrl, setProvUrl, provUrlManaged] = useSetting('int.provUrl');
  const [interval, setInterval, intervalManaged] = useSetting('int.provInterval');
  const [saved, setSaved] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [syncing, setSyncing] = useState(false);
  const savedTimer = useTimer();
  const statusTimer = useTimer();

  const save = async () => {
    try {
      await miscService.setWebhookConfig(url.trim() || null, parseHeaders(headers));
    } catch (error) {
      setUrl(storedUrl);
      setHeaders(storedHeaders);
      toastFailure('webhook save failed', error);
      return;
    }
    setStoredUrl(url);
    setStoredHeaders(headers);
    setSaved(true);
    savedTimer(() => setSaved(false), 2000);
  };

  const sync = async () => {
    setSyncing(true);
    setStatus(t('settings.integrations.syncing'));
    try {
      const count = await miscService.fetchProvisionedContacts(provUrl.trim());
      setStatus(t('settings.integrations.contactsCount', { count }));
    } catch (error) {
      setStatus(t('errors.generic2', { defaultValue: 'Erro: {{error}}', error: shownErrorText(error) }));
    } finally {
      setSyncing(false);
      statusTimer(() => setStatus(null), 4000);
    }
  };

  return (
    <div>
      <SectionHeading icon={Webhook} title={t('settings.integrations.webhookCrm')} />
      <TextField icon={Link} placeholder={t('settings.integrations.webhookUrl')} value={url} locked={urlManaged} onChange={setUrl} />
      <label className="my-1.5 block">
        <span className="mb-1 block text-xs text-muted-foreground">{t('settings.integrations.webhookHeaders')}</span>
        <textarea rows={2} value={headers} disabled={headersManaged} onChange={(e) => setHeaders(e.target.value)}
          aria-label={t('settings.integrations.webhookHeaders')}
          placeholder={'{"Authorization": "Bearer …"}'}
          className="w-full rounded-md border border-input bg-background px-3 py-2 font-mono text-xs outline-none focus:ring-2 focus:ring-ring disabled:opacity-50" />
        {headersManaged && <ManagedNote />}
      </label>
      <p className="text-xs text-muted-foreground">{t('settings.integrations.webhookEvents')}</p>
      <button type="button" onClick={save}
        className="mt-2 rounded-md bg-primary px-4 py-1.5 text-sm font-medium text-primary-foreground hover:opacity-90">
        {saved ? t('settings.integrations.saved') : t('settings.integrations.save')}
      </button>

      <SectionHeading icon={BookUser} title={t('settings.integrations.provisionedContacts')} />
      <TextField icon={Link} placeholder={t('settings.integrations.provisioningUrl')} value={provUrl} locked={provUrlManaged} onChange={setProvUrl} />
      <ShortInputRow label={t('settings.integrations.syncInterval')} value={interval} disabled={intervalManaged} badge={intervalManaged ? <ManagedBadge /> : undefined} onChange={setInterval}
        unit={t('settings.integrations.syncIntervalUnit')} />
      <div className="mt-2 flex items-center gap-3">
        <button type="button" onClick={sync} disabled={provUrl.trim() === '' || syncing}
          className="flex items-center gap-1.5 rounded-md border border-input px-4 py-1.5 text-sm hover:bg-accent disabled:opacity-40">
          {syncing && <Loader2 className="size-3.5 animate-spin" aria-hidden />}
          {t('settings.integrations.sync')}
        </button>
        {status && <span role="status" className="text-xs text-muted-foreground">{status}</span>}
      </div>
    </div>
  );
}

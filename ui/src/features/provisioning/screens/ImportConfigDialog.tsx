import { Loader2, X } from 'lucide-react';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { ImportResult } from '../../../bridge/commands';
import { Button } from '../../../components/shared/Button';
import { toast } from '../../../lib/toast';
import { brandInfo } from '../../../lib/brand';
import { cn } from '../../../lib/utils';
import { provisioning } from '../api/provisioning';
import { reloadAndRegisterAccounts } from '../../accounts';
import { shownErrorText } from '../../../lib/coreTexts';


export function ImportConfigDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<'url' | 'file'>('url');
  const [url, setUrl] = useState('');
  const [busy, setBusy] = useState(false);
  const fileRef = useRef<HTMLInputElement>(null);
  if (!open) return null;

  const reset = () => {
    setTab('url');
    setUrl('');
  };
  const close = () => {
    if (busy) return;
    reset();
    onClose();
  };
  const run = async (work: () => Promise<ImportResult>) => {
    setBusy(true);
    try {
      const result = await work();
      toast(t('provisioning.importSuccess', { accounts: result.accountsImported, contacts: result.contactsImported }), 'success');
      // The new accounts register as after a document applied at start.
      await reloadAndRegisterAccounts();
      reset();
      onClose();
    } catch (error) {
      toast(t('provisioning.importError', { error: shownErrorText(error) }), 'error');
    } finally {
      setBusy(false);
    }
  };
  const onFile = async (file: File | undefined) => {
    if (!file) return;
    const content = await file.text();
    await run(() => provisioning.importContent(content));
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center">
      <div className="absolute inset-0 bg-black/50" onClick={close} />
      <div role="dialog" aria-label={t('provisioning.importTitle')} className="relative w-[min(420px,90vw)] rounded-xl border bg-background p-5 text-left elev-md">
        <div className="flex items-start justify-between">
          <h2 className="text-base font-semibold">{t('provisioning.importTitle')}</h2>
          <button type="button" aria-label={t('common.close')} disabled={busy} onClick={close} className="rounded p-1 hover:bg-accent">
            <X className="size-4" />
          </button>
        </div>
        <p className="mt-1 text-sm text-muted-foreground">{t('provisioning.importDescription')}</p>
        <div className="mt-3 flex rounded-lg bg-muted p-0.5 text-xs">
          {(['url', 'file'] as const).map((k) => (
            <button
              key={k}
              type="button"
              disabled={busy}
              onClick={() => setTab(k)}
              className={cn('flex-1 rounded-md px-2 py-1', tab === k && 'bg-background font-medium shadow-sm')}
            >
              {t(k === 'url' ? 'provisioning.fromUrl' : 'provisioning.fromFile')}
            </button>
          ))}
        </div>
        {tab === 'url' ? (
          <div className="mt-3 flex gap-2">
            <input
              autoFocus
              disabled={busy}
              value={url}
              onChange={(e) => setUrl(e.target.value)}
              placeholder={`https://example.com/${brandInfo.id}-config.json`}
              className="min-w-0 flex-1 rounded-md border bg-background px-3 py-1.5 text-sm"
            />
            <Button disabled={!url.trim() || busy} onClick={() => void run(() => provisioning.importUrl(url.trim()))}>
              {busy && <Loader2 className="size-4 animate-spin" />}
              {t('provisioning.importAction')}
            </Button>
          </div>
        ) : (
          <div className="mt-3 flex flex-col gap-2">
            <p className="text-xs text-muted-foreground">{t('provisioning.fileHint')}</p>
            <input
              ref={fileRef}
              type="file"
              accept=".json,application/json"
              className="hidden"
              onChange={(e) => void onFile(e.target.files?.[0])}
            />
            <Button variant="outline" disabled={busy} onClick={() => fileRef.current?.click()}>
              {busy && <Loader2 className="size-4 animate-spin" />}
              {t('provisioning.chooseFile')}
            </Button>
          </div>
        )}
      </div>
    </div>
  );
}

// The strip shown while a provisioning document manages the configuration,
// with its sync and unlock actions.
import { useState } from 'react';
import { Loader2, Lock, RefreshCw, ShieldAlert } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useProvisioningStore } from '../store/provisioningStore';
import { provisioning } from '../api/provisioning';
import { reloadAndRegisterAccounts } from '../../accounts';
import { toast } from '../../../lib/toast';
import { promptDialog } from '../../../lib/dialogs';
import { shownErrorText } from '../../../lib/coreTexts';


export function ManagedBanner() {
  const { t } = useTranslation();
  const managed = useProvisioningStore((s) => s.managed);
  const hasConfig = useProvisioningStore((s) => s.hasConfig);
  const url = useProvisioningStore((s) => s.url);
  const hasAdminPassword = useProvisioningStore((s) => s.hasAdminPassword());
  const [syncing, setSyncing] = useState(false);
  if (!managed || !hasConfig) return null;

  const sync = async () => {
    setSyncing(true);
    try {
      const result = await provisioning.sync();
      toast(t('provisioning.syncSuccess', { accounts: result.accountsImported, contacts: result.contactsImported }), 'success');
      await reloadAndRegisterAccounts();
    } catch (error) {
      toast(t('provisioning.syncError', { error: shownErrorText(error) }), 'error');
    } finally {
      setSyncing(false);
    }
  };

  const unlock = async () => {
    const password = await promptDialog(t('provisioning.unlockTitle', 'Senha de administrador'), {
      placeholder: t('provisioning.unlockPasswordPlaceholder', 'Digite a senha'),
      inputType: 'password',
    });
    if (!password) return;
    try {
      const ok = await provisioning.unlock(password);
      if (ok) toast(t('provisioning.unlockSuccess', 'Configuração desbloqueada'), 'success');
      else toast(t('provisioning.unlockWrong', 'Senha incorreta'), 'error');
    } catch (error) {
      toast(t('provisioning.unlockError', { defaultValue: 'Erro ao desbloquear: {{error}}', error: shownErrorText(error) }), 'error');
    }
  };

  return (
    <div role="region" aria-label={t('provisioning.managedTitle', 'Configuração gerenciada')}
      className="flex flex-wrap items-center gap-3 border-b border-amber-500/30 bg-amber-500/10 px-4 py-2 text-sm text-amber-800 dark:text-amber-300">
      <ShieldAlert className="size-4 shrink-0" aria-hidden />
      <div className="min-w-0 flex-1">
        <span className="font-semibold">{t('provisioning.managedTitle', 'Configuração gerenciada')}</span>{' '}
        <span>{t('provisioning.managedDescription', 'Estas configurações são controladas pelo administrador.')}</span>
      </div>
      {url && (
        <button type="button" onClick={sync} disabled={syncing}
          className="flex items-center gap-1 rounded-md border border-amber-500/40 px-2.5 py-1 text-xs hover:bg-amber-500/10 disabled:opacity-50">
          {syncing ? <Loader2 className="size-3.5 animate-spin" aria-hidden /> : <RefreshCw className="size-3.5" aria-hidden />}
          {t('provisioning.syncNow', 'Sincronizar')}
        </button>
      )}
      {hasAdminPassword && (
        <button type="button" onClick={unlock}
          className="flex items-center gap-1 rounded-md border border-amber-500/40 px-2.5 py-1 text-xs hover:bg-amber-500/10">
          <Lock className="size-3.5" aria-hidden />
          {t('provisioning.unlock', 'Desbloquear')}
        </button>
      )}
    </div>
  );
}

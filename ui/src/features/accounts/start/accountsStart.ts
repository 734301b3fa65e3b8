// The accounts' side of the network's coming and going: offline, every
// registration is shown failed; back online, the accounts registered on
// start register again.
import { i18n } from '../../../i18n';
import type { Lifetime } from '../../../lib/lifetime';
import { logWarn } from '../../../lib/log';
import { toast } from '../../../lib/toast';
import { useCallStore } from '../../calls/store/callStore';
import { registerOnStartAccounts } from '../api/registration';

export function startNetworkWatch(life: Lifetime): void {
  life.on(window, 'offline', () => {
    logWarn('network offline');
    toast(i18n.t('errors.networkOffline', 'Sem conexão de rede'), 'error');
    const store = useCallStore.getState();
    for (const id of Object.keys(store.registrations)) store.setAccountRegistration(id, 'failed');
  });
  life.on(window, 'online', () => {
    toast(i18n.t('errors.networkRestored', 'Conexão restaurada'), 'success');
    void registerOnStartAccounts('re-register after online failed for ', () => life.alive);
  });
}

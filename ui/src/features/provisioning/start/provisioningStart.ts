// The provisioning's start: a document the core applied (at a bootstrap or
// a sync) is read into the page and its accounts registered, a failed one
// is counted, and a managed configuration with a sync interval is fetched
// again at that interval.
import { i18n } from '../../../i18n';
import type { Lifetime } from '../../../lib/lifetime';
import { logError, logWarn } from '../../../lib/log';
import { toast } from '../../../lib/toast';
import { useProvisioningStore } from '../store/provisioningStore';
import { loadAccounts, registerOnStartAccounts } from '../../accounts';
import { provisioning } from '../api/provisioning';
import { provisioningService } from '../api/provisioningService';
import { telemetryService } from '../../settings';

export function followProvisioningEvents(life: Lifetime): void {
  life.add(
    provisioningService.onApplied((result) => {
      void (async () => {
        try {
          await provisioning.load();
          await loadAccounts();
          await registerOnStartAccounts('bootstrap register failed for ', () => life.alive);
          const accounts = result.accountsImported;
          const contacts = result.contactsImported;
          telemetryService.capture('provisioning_bootstrap_applied', { accounts, contacts });
          toast(i18n.t('provisioning.importSuccess', { accounts, contacts }), 'success');
        } catch (error) {
          logError('provision:applied handler failed', error);
        }
      })();
    }),
  );
  life.add(
    provisioningService.onFailed((reason) => {
      logWarn('provisioning failed', reason);
      telemetryService.capture('provisioning_bootstrap_failed', { reason });
    }),
  );
}

export function startProvisioningSync(life: Lifetime): void {
  let stopTimer: (() => void) | null = null;
  const arm = () => {
    stopTimer?.();
    stopTimer = null;
    const { url, syncIntervalMinutes } = useProvisioningStore.getState();
    if (!url || !syncIntervalMinutes || syncIntervalMinutes <= 0) return;
    const id = setInterval(() => {
      void (async () => {
        try {
          await provisioning.sync();
          await loadAccounts();
          await registerOnStartAccounts('bootstrap register failed for ', () => life.alive);
        } catch (error) {
          logError('provisioning sync failed', error);
        }
      })();
    }, syncIntervalMinutes * 60_000);
    stopTimer = () => clearInterval(id);
  };
  arm();
  life.add(
    useProvisioningStore.subscribe((s, p) => {
      if (s.url !== p.url || s.syncIntervalMinutes !== p.syncIntervalMinutes) arm();
    }),
  );
  life.add(() => stopTimer?.());
}

import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { CallHistoryEntry, Contact } from '../../bridge/commands';
import { dialWithDeviceCheck } from '../../calls/checkedDial';
import { dialAccountId } from '../../calls/start';
import { toast } from '../../components/toast';
import { contactsService } from '../../services/contactsService';
import { historyService } from '../../services/historyService';
import { useAccountsStore } from '../../stores/accountsStore';
import { useCallStore } from '../../stores/callStore';

export const RECENTS_RELOAD_MS = 400;

/** Contacts and recent calls; the recent list reloads shortly after a call ends. */
export function useHomeData(recentLimit: number) {
  const [contacts, setContacts] = useState<Contact[]>([]);
  const [recents, setRecents] = useState<CallHistoryEntry[]>([]);
  const inCall = useCallStore((s) => s.activeCall !== null);
  useEffect(() => {
    contactsService.getAll(null, 200, 0).then(setContacts, (e: unknown) => console.error('contacts', e));
  }, []);
  useEffect(() => {
    if (inCall) return;
    const timer = setTimeout(() => {
      historyService.getAll(null, null, recentLimit, 0).then(setRecents, (e: unknown) => console.error('history', e));
    }, RECENTS_RELOAD_MS);
    return () => clearTimeout(timer);
  }, [inCall, recentLimit]);
  return { contacts, recents };
}

/** Dials from a home screen; answers whether the call was placed. */
export function useHomeDial() {
  const { t } = useTranslation();
  return useCallback(
    async (destination: string, remoteName?: string): Promise<boolean> => {
      const target = destination.trim();
      const accountId = dialAccountId();
      if (!target || !accountId) return false;
      const own = useAccountsStore.getState().defaultAccountId;
      if (accountId === own && useCallStore.getState().registrations[accountId] !== 'registered') {
        toast(t('errors.accountNotRegistered'), 'error');
        return false;
      }
      return dialWithDeviceCheck({ accountId, destination: target, remoteName, t });
    },
    [t],
  );
}

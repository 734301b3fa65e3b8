import { useCallback, useEffect, useState } from 'react';
import type { CallHistoryEntry, Contact } from '../../bridge/commands';
import { placeCall } from '../../features/calls/flows/placeCall';
import { contactsService } from '../../features/contacts/api/contactsService';
import { historyService } from '../../features/history/api/historyService';
import { useCallStore } from '../../features/calls/store/callStore';

export const RECENTS_RELOAD_MS = 400;

/**
 * Contacts and recent calls. The recent list loads whenever the screen comes,
 * a call up or not (a minimised call shows home over it), and again shortly
 * after a call ends, once its history row is written.
 */
export function useHomeData(recentLimit: number) {
  const [contacts, setContacts] = useState<Contact[]>([]);
  const [recents, setRecents] = useState<CallHistoryEntry[]>([]);
  const inCall = useCallStore((s) => s.activeCall !== null);
  useEffect(() => {
    contactsService.getAll(null, 200, 0).then(setContacts, (e: unknown) => console.error('contacts', e));
  }, []);
  useEffect(() => {
    const timer = setTimeout(() => {
      historyService.getAll(null, null, recentLimit, 0).then(setRecents, (e: unknown) => console.error('history', e));
    }, RECENTS_RELOAD_MS);
    return () => clearTimeout(timer);
  }, [inCall, recentLimit]);
  return { contacts, recents };
}

/** Dials from a home screen; answers whether the call was placed. */
export function useHomeDial() {
  return useCallback(
    async (destination: string, remoteName?: string): Promise<boolean> => {
      return placeCall(destination, { remoteName });
    },
    [],
  );
}

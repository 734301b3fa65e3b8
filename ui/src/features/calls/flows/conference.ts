// The legs of a conference: every party added to the call on screen is a
// call of its own in the core, kept in the model beside the call that leads
// it, so that the screen lists it, it can be dropped, and ending the
// conference ends every leg. A party is joined to the other legs in the
// core's bridge once it has answered and had a moment to settle.
import { toastFailure } from '../../../lib/failureToast';
import { dialingAccount } from './dialAccount';
import { logWarn } from '../../../lib/log';
import { normalizeDialTarget } from '../../../lib/dialTarget';
import * as sip from '../api/sipCommands';
import { toast } from '../../../lib/toast';
import { i18n } from '../../../i18n';
import { namedCallFailureText } from '../../../lib/callFailure';
import { findParty, takeEarlyCallEnd, takeEarlyCallState, useCallStore, type UiCall } from '../store/callStore';
import { onPageReset } from '../../../lib/pageState';

export const CONFERENCE_CONNECT_DELAY_MS = 3000;

// Parties whose delay has passed, waiting for their answer to be joined.
const due = new Set<string>();
// Parties joined in the bridge: a later party is joined to each of them too.
const joined = new Set<string>();
// Joins tried for each party due.
const attempts = new Map<string, number>();
// Legs the user is ending: their call is not kept on screen when the leading call ends first.
const leaving = new Set<string>();

// Forgets every leg, as a new page load does.
onPageReset(() => {
  due.clear();
  joined.clear();
  leaving.clear();
  attempts.clear();
});

/**
 * Joins the party to every other leg once it is due and has answered. The
 * answer is reported twice, for the call and for its media: a join tried
 * before the media was up is tried again at the second report.
 */
export async function joinIfReady(partyId: string): Promise<void> {
  const found = findParty(useCallStore.getState(), partyId);
  if (!found || !due.has(partyId) || found.party.state !== 'active') return;
  const tries = (attempts.get(partyId) ?? 0) + 1;
  attempts.set(partyId, tries);
  const others = [found.host.id, ...(found.host.parties ?? []).filter((p) => joined.has(p.id)).map((p) => p.id)];
  try {
    for (const leg of others) await sip.conferenceConnect(leg, partyId);
  } catch (error) {
    if (tries < 2) logWarn('conference join waits for the media', error);
    else {
      due.delete(partyId);
      toastFailure('conference join failed', error);
    }
    return;
  }
  due.delete(partyId);
  joined.add(partyId);
}

// The party is dialled beside the shown call, which stays the one on screen,
// from the account every dial uses, without a new call's checks of
// registration and devices: the shown call's line and devices are in use.
// The delay's timer outlives any change of screen on purpose.
export async function addConferenceParty(target: string): Promise<void> {
  const shown = useCallStore.getState().activeCall;
  if (!shown || target.trim() === '') return;
  const accountId = dialingAccount();
  if (!accountId) return;
  let partyId: string;
  try {
    partyId = await sip.dialParty(accountId, target);
  } catch (error) {
    toastFailure('conference party dial failed', error);
    return;
  }
  const remoteNumber = normalizeDialTarget(target);
  const early = takeEarlyCallState(partyId);
  const ended = takeEarlyCallEnd(partyId);
  if (ended) {
    // Gone before its dial's answer came: it never joins the list.
    if (ended.statusCode !== undefined)
      toast(namedCallFailureText(i18n.t.bind(i18n), remoteNumber, ended.statusCode), 'error');
    return;
  }
  useCallStore.getState().addParty(shown.id, { id: partyId, remoteNumber, state: early ?? 'calling' });
  void sip.callerName(remoteNumber).then((remoteName) => {
    if (remoteName) useCallStore.getState().updateParty({ id: partyId, remoteName });
  });
  setTimeout(() => {
    due.add(partyId);
    void joinIfReady(partyId);
  }, CONFERENCE_CONNECT_DELAY_MS);
}

/** Ends one leg; the others stay joined. */
export async function dropParty(partyId: string): Promise<void> {
  leaving.add(partyId);
  try {
    await sip.hangupCall(partyId);
  } catch (error) {
    leaving.delete(partyId);
    toastFailure('dropping a conference party failed', error);
  }
}

/**
 * Ends every leg of the call's conference, the parties before the call
 * itself, so that no leg is still up once the screen has closed.
 */
export async function endConference(call: UiCall): Promise<void> {
  const parties = call.parties ?? [];
  for (const party of parties) leaving.add(party.id);
  await Promise.all(parties.map((party) => dropParty(party.id)));
}

/** A leg has ended: it leaves the model and the bookkeeping. */
export function legEnded(id: string): void {
  due.delete(id);
  joined.delete(id);
  leaving.delete(id);
  attempts.delete(id);
  useCallStore.getState().removeParty(id);
}

/**
 * The call that takes the screen when the leading call ends while parties
 * are still up (and not being ended by the user): the first of them, leading
 * the others. Null when none stays.
 */
export function successorOf(host: UiCall): UiCall | null {
  const staying = (host.parties ?? []).filter((p) => !leaving.has(p.id) && p.state !== 'ended');
  const [first, ...rest] = staying;
  if (!first) return null;
  return {
    id: first.id,
    remoteNumber: first.remoteNumber,
    remoteName: first.remoteName,
    state: first.state,
    startedAt: Date.now(),
    muted: host.muted,
    parties: rest.length > 0 ? rest : undefined,
  };
}

/** Whether the call is a leg the user asked to end. */
export function isLeaving(id: string): boolean {
  return leaving.has(id);
}

// The outgoing dial that puts a new call into the model, holding the call
// on screen first, and the hold and resume of a call with every answered
// party of its conference.
import { invoke } from '../../../bridge/core';
import { normalizeDialTarget } from '../../../lib/dialTarget';
import { logWarn } from '../../../lib/log';
import { telemetryService } from '../../settings';
import { startCallTelemetry } from '../api/callTelemetry';
import { callerName, holdCall, unholdCall } from '../api/sipCommands';
import { waitBesideShown } from '../api/waitingCalls';
import { useCallStore, type UiCall } from '../store/callStore';

const capture = telemetryService.capture.bind(telemetryService);

// Each leg of a conference is a call of its own in the core, fed the
// microphone on its own: the conference is held (and resumed) leg by leg,
// or the parties not held go on hearing the room. A party not yet answered
// has nothing to hold; a resume takes every answered party, since a hold's
// report may not have reached the model yet. Every leg is asked even when
// one refuses; the first refusal is the answer.
async function eachLeg(ids: string[], act: (id: string) => Promise<unknown>): Promise<void> {
  const results = await Promise.allSettled(ids.map(act));
  const refused = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
  if (refused) throw refused.reason;
}

const answeredParties = (call: UiCall, states: readonly string[]) =>
  (call.parties ?? []).filter((p) => states.includes(p.state)).map((p) => p.id);

/** Holds the call and every answered party of its conference. */
export const holdLegs = (call: UiCall) =>
  eachLeg([...(call.state === 'held' ? [] : [call.id]), ...answeredParties(call, ['active'])], holdCall);

/** Resumes the call and every answered party of its conference. */
export const resumeLegs = (call: UiCall) => eachLeg([call.id, ...answeredParties(call, ['active', 'held'])], unholdCall);

// Places a new call with `place` and makes it the active one. A call
// already on screen is put on hold first and kept as the held call beside
// the new one, so that it is never left live in the core without a control
// to end it.
async function placeBesideShown(
  remoteNumber: string,
  remoteName: string | undefined,
  place: () => Promise<string>,
): Promise<string> {
  const store = useCallStore.getState();
  const previous = store.activeCall && store.activeCall.state !== 'ended' ? store.activeCall : null;
  if (previous && previous.state !== 'held') await holdLegs(previous);

  let callId: string;
  try {
    callId = await place();
  } catch (error) {
    capture('call_failed', { direction: 'outbound', reason: String(error).slice(0, 200) });
    // The dial's refusal is the failure the caller shows.
    if (previous && previous.state !== 'held')
      await resumeLegs(previous).catch((e: unknown) => logWarn('resuming the earlier call failed', e));
    throw error;
  }
  if (previous) waitBesideShown({ ...previous, state: 'held' });
  useCallStore.getState().setActiveCall({
    id: callId,
    remoteNumber,
    remoteName,
    state: 'calling',
    startedAt: Date.now(),
    muted: false,
  });
  startCallTelemetry(callId, 'outbound');
  capture('call_started', { direction: 'outbound', contact_known: remoteName !== undefined });
  return callId;
}

// Dials and makes the new call the active one, beside the call on screen.
// Screens place calls through calls/placeCall, which checks the devices first.
export async function startCall(
  accountId: string,
  target: string,
  options: { remoteName?: string } = {},
): Promise<string> {
  const destination = normalizeDialTarget(target);
  if (destination === '') throw 'dial destination is empty';
  const remoteName = options.remoteName ? options.remoteName : await callerName(destination);
  return placeBesideShown(destination, remoteName, () =>
    invoke('sip_make_call', { accountId, destination, remoteName: remoteName ?? null }),
  );
}

// Picks up the call ringing at a busy lamp's extension, which the core
// places from the lamp's account, and shows it as a dialled call is shown.
export async function startPickup(extension: string, options: { remoteName?: string } = {}): Promise<string> {
  return placeBesideShown(extension, options.remoteName, () => invoke('blf_pickup', { extension }));
}

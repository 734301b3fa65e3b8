// What the main window runs for calls: the engine's start and its event
// listeners, keeping the engine's one microphone mute in line with the
// shown call, the performance samples of a call and the links that dial.
import { listen } from '../../../bridge/core';
import type { Lifetime } from '../../../lib/lifetime';
import { parseDeepLink } from '../../../lib/deepLink';
import { logError, logWarn } from '../../../lib/log';
import { loadAccounts, registerOnStartAccounts } from '../../accounts';
import { blfService } from '../../contacts';
import { resendEngineSettings, miscService, telemetryService } from '../../settings';
import { useAccountsStore } from '../../accounts/store/accountsStore';
import { useCallStore } from '../store/callStore';
import { useVoicemailStore } from '../../accounts/store/voicemailStore';
import { dialAccountId } from '../flows/dialAccount';
import { placeCall } from '../flows/placeCall';
import * as events from '../flows/events';
import { initialize, lastMuteSent, unmuteForNewCall } from '../api/sipCommands';
import { keepWaitingSlotFilled } from '../api/waitingCalls';

// Every call enters the model unmuted while the engine's mute is global and
// stays on: when another call comes to the screen after a muted one, the
// engine is unmuted too, so that the screen tells the truth.
function keepMuteInLine(): () => void {
  return useCallStore.subscribe((state, previous) => {
    const call = state.activeCall;
    if (!call || call.id === previous.activeCall?.id || call.muted || !lastMuteSent()) return;
    unmuteForNewCall(call.id).catch((error: unknown) => console.warn('unmuting for the new call failed:', error));
  });
}

function attachCallEvents(): Array<() => void> {
  return [
    listen('sip:incoming_call', (p) => void events.onIncomingCall(p)),
    listen('sip:call_state_changed', events.onCallStateChanged),
    listen('sip:registration_state', events.onRegistrationState),
    listen('sip:transfer_status', events.onTransferStatus),
    listen('sip:recording_state', events.onRecordingState),
    listen('sip:message_waiting', (p) => useVoicemailStore.getState().report(p)),
  ];
}

export function startCallFlows(): () => void {
  const removals = [...attachCallEvents(), keepMuteInLine(), keepWaitingSlotFilled()];
  return () => removals.forEach((remove) => remove());
}

export const PERF_SAMPLE_MS = 300_000;

/**
 * Brings the engine up, then the call flows, the values the engine holds in
 * memory only, the accounts registered on start and the contacts' busy
 * lamps, in that order; a failed engine start is logged and leaves the rest
 * undone.
 */
export async function startCalls(life: Lifetime): Promise<void> {
  try {
    await initialize();
    if (!life.alive) return;
    life.add(startCallFlows());
  } catch (error) {
    logError('sip init failed', error);
    return;
  }
  void resendEngineSettings();
  await loadAccounts();
  if (!life.alive) return;
  await registerOnStartAccounts('auto-register failed for ', () => life.alive);
  const defaultAccountId = useAccountsStore.getState().defaultAccountId;
  if (life.alive && defaultAccountId)
    await blfService.resubscribe(defaultAccountId).catch((e: unknown) => logError('blf resubscribe failed', e));
}

/** Samples the program's performance while a call is active. */
export function startPerfSamples(life: Lifetime): void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const follow = () => {
    const active = useCallStore.getState().activeCall?.state === 'active';
    if (active && !timer) timer = setInterval(() => void telemetryService.samplePerf({ in_call: true }), PERF_SAMPLE_MS);
    if (!active && timer) {
      clearInterval(timer);
      timer = null;
    }
  };
  follow();
  life.add(useCallStore.subscribe(follow));
  life.add(() => timer && clearInterval(timer));
}

async function handleDeepLink(urls: readonly string[]): Promise<void> {
  if (urls.length === 0) return;
  const link = parseDeepLink(urls[0]);
  if (!link) {
    logWarn('deep link ignored', urls[0]);
    return;
  }
  if (!dialAccountId()) return;
  telemetryService.capture('click_to_call', { scheme: link.scheme, source: 'protocol' });
  await placeCall(link.target);
}

/** A tel: or sip: link the desktop hands over dials its number. */
export function followDeepLinks(life: Lifetime): void {
  life.add(miscService.onDeepLink((urls) => void handleDeepLink(urls)));
}

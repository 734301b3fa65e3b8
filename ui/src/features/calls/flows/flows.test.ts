import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import type { CallState, StreamStats } from '../../../bridge/commands';
import { useCallStore, type UiCall } from '../store/callStore';
import { useQueuedCallsStore } from '../store/queuedCallsStore';
import { useAccountsStore } from '../../accounts/store/accountsStore';
import { callTelemetry } from '../api/callTelemetry';
import * as transfer from './transfer';
import { startCall } from './holdAndDial';
import { telemetryService } from '../../settings';
import { soundPlayer } from '../../../sounds/soundPlayer';
import { startCallFlows } from '../start/start';
import { answerWaitingCall, endQueuedCall, hangUp, rejectWaitingCall, toggleHold, toggleMute } from './actions';
import { addConferenceParty, dropParty } from './conference';
import { collectToasts } from '../../../test/toasts';
import { withCallTexts } from '../../../test/callTexts';

withCallTexts();
const toastTexts = collectToasts();

const CALL_COMMANDS = [
  'sip_hold_call',
  'sip_unhold_call',
  'sip_answer_call',
  'sip_hangup_call',
  'sip_mute_call',
  'sip_send_dtmf',
  'sip_start_recording',
  'sip_stop_recording',
  'sip_attended_transfer',
  'sip_conference_connect',
] as const;

let core: FakeCore;
let stop: () => void;
let sounds: Record<'ringtone' | 'stop' | 'ended' | 'waiting', ReturnType<typeof vi.spyOn>>;

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const store = () => useCallStore.getState();
const queued = () => useQueuedCallsStore.getState().calls.map((c) => c.id);
const analytics = () =>
  core.calls('plugin:analytics|track_event').map((a) => ({ event: a.event as string, props: a.props as Record<string, unknown> }));
const analyticsNames = () => analytics().map((a) => a.event);

async function incoming(callId: string, remoteNumber = '2000', remoteName: string | null = null, answerAfterSeconds: number | null = null) {
  core.emit('sip:incoming_call', { callId, remoteNumber, remoteName, accountId: null, answerAfterSeconds });
  await settle();
}
async function state(callId: string, s: CallState) {
  core.emit('sip:call_state_changed', { callId, state: s });
  await settle();
}
const streamStats = (over: Partial<StreamStats>): StreamStats => ({
  codec: null, clockRate: null, rxPackets: 0, rxBytes: 0, rxLoss: 0, rxDiscard: 0, rxReorder: 0, rxDup: 0,
  rxJitterMeanUs: 0, rxJitterMaxUs: 0, txPackets: 0, txBytes: 0, txLoss: 0, txJitterMeanUs: 0, txJitterMaxUs: 0,
  rttMeanUs: 0, rttMaxUs: 0, mos: null, rxLossPct: null, quality: '', ...over,
});
const call = (id: string, s: UiCall['state'], startedAt = 1): UiCall => ({
  id,
  remoteNumber: '1000',
  state: s,
  startedAt,
  muted: false,
});

beforeEach(() => {
  core = new FakeCore().install();
  let dialled = 0;
  core.on('sip_make_call', () => `out-${++dialled}`);
  for (const name of CALL_COMMANDS) core.on(name, () => null);
  core.fail('sip_get_stream_stats', 'call gone not found').fail('sip_get_call_info', 'call gone not found');
  core.on('get_recordings_dir', () => '/rec');
  useCallStore.setState(useCallStore.getInitialState(), true);
  useQueuedCallsStore.setState({ calls: [] });
  callTelemetry.clear();
  telemetryService.isActive = true;
  sounds = {
    ringtone: vi.spyOn(soundPlayer, 'playRingtone').mockImplementation(() => {}),
    stop: vi.spyOn(soundPlayer, 'stopRingtone').mockImplementation(() => {}),
    ended: vi.spyOn(soundPlayer, 'playEnded').mockImplementation(() => {}),
    waiting: vi.spyOn(soundPlayer, 'playCallWaiting').mockImplementation(() => {}),
  };
  stop = startCallFlows();
});

afterEach(() => {
  stop();
  vi.useRealTimers();
  FakeCore.uninstall();
});

describe('incoming calls', () => {
  it('rings for the first call, named from the contacts, and beeps for the ones that wait', async () => {
    core.addContact({ id: 'c1', name: 'Ana Souza', phone: '11 5555-2000' });
    await incoming('in-1', '2000');
    expect(store().activeCall).toMatchObject({ id: 'in-1', state: 'incoming', remoteName: 'Ana Souza', muted: false });
    expect(sounds.ringtone).toHaveBeenCalledTimes(1);
    expect(analytics().at(-1)).toMatchObject({ event: 'call_started', props: { direction: 'inbound', contact_known: 1, call_waiting: 0 } });

    await state('in-1', 'active');
    await incoming('in-2', '3000', 'Bruno');
    expect(store().waitingCall).toMatchObject({ id: 'in-2', remoteName: 'Bruno', state: 'incoming' });
    expect(sounds.waiting).toHaveBeenCalledTimes(1);
    expect(sounds.ringtone).toHaveBeenCalledTimes(1);

    // A third call queues behind the second, which keeps its slot.
    await incoming('in-3', '4000');
    expect(store().waitingCall?.id).toBe('in-2');
    expect(store().activeCall?.id).toBe('in-1');
    expect(queued()).toEqual(['in-3']);
    expect(sounds.waiting).toHaveBeenCalledTimes(2);
    expect(core.calls('sip_hangup_call')).toEqual([]);
  });

  it('a call the core answers as its PBX asked keeps the wait for the ringing screen', async () => {
    await incoming('in-1', '2000', 'Portaria', 5);
    expect(store().activeCall).toMatchObject({ id: 'in-1', state: 'incoming', answerAfterSeconds: 5 });
    await state('in-1', 'ended');
    await incoming('in-2', '2000');
    expect(store().activeCall?.answerAfterSeconds).toBeUndefined();
  });

  it('a queued call takes the waiting slot once it is free, and leaves the queue when it ends or is rejected', async () => {
    await incoming('in-1');
    await state('in-1', 'active');
    for (const id of ['in-2', 'in-3', 'in-4']) await incoming(id);
    await rejectWaitingCall();
    expect(store().waitingCall?.id).toBe('in-3');
    expect(queued()).toEqual(['in-4']);
    // The one shown ends: the waiting call comes on screen and the queued one waits.
    await state('in-1', 'ended');
    expect(store().activeCall?.id).toBe('in-3');
    expect(store().waitingCall?.id).toBe('in-4');
    await incoming('in-5');
    await state('in-5', 'ended');
    expect(queued()).toEqual([]);
    await incoming('in-6');
    await endQueuedCall('in-6');
    expect(core.calls('sip_hangup_call').at(-1)).toEqual({ callId: 'in-6' });
    expect(queued()).toEqual([]);
    core.fail('sip_hangup_call', 'call in-7 not found');
    await incoming('in-7');
    await endQueuedCall('in-7');
    expect(queued()).toEqual(['in-7']);
    expect(toastTexts().at(-1)?.kind).toBe('error');
  });

  it('stops the ringtone at any other state of any call, and at every end', async () => {
    await incoming('in-1');
    await state('other', 'incoming');
    expect(sounds.stop).not.toHaveBeenCalled();
    await state('other', 'ringing');
    expect(sounds.stop).toHaveBeenCalledTimes(1);
    await state('unknown', 'ended');
    expect(sounds.stop).toHaveBeenCalledTimes(2);
    expect(sounds.ended).toHaveBeenCalledTimes(1);
    expect(store().activeCall?.id).toBe('in-1');
  });

  it('promotes an unanswered waiting call when the shown call ends, timed from then', async () => {
    await incoming('in-1');
    await state('in-1', 'active');
    await incoming('in-2');
    const before = store().waitingCall!.startedAt;
    await new Promise((resolve) => setTimeout(resolve, 5));
    await state('in-1', 'ended');
    expect(store().waitingCall).toBeNull();
    expect(store().activeCall).toMatchObject({ id: 'in-2', state: 'incoming' });
    expect(store().activeCall!.startedAt).toBeGreaterThan(before);
  });

  it('answering the waiting call holds the shown one, which stays in view and comes back when the other ends', async () => {
    await incoming('in-1');
    await state('in-1', 'active');
    await incoming('in-2');
    await answerWaitingCall();
    expect(core.names().filter((n) => n.startsWith('sip_'))).toEqual(['sip_hold_call', 'sip_answer_call']);
    expect(store().activeCall).toMatchObject({ id: 'in-2', state: 'active' });
    expect(store().waitingCall).toMatchObject({ id: 'in-1', state: 'held' });
    await state('in-2', 'ended');
    expect(store().activeCall).toMatchObject({ id: 'in-1', state: 'held' });
    expect(store().waitingCall).toBeNull();
  });

  it('a call already on hold is not held again; the held one is resumed from the banner, swapping the two', async () => {
    await incoming('in-1');
    await state('in-1', 'active');
    await state('in-1', 'held');
    await incoming('in-2');
    await answerWaitingCall();
    expect(core.names().filter((n) => n.startsWith('sip_'))).toEqual(['sip_answer_call']);
    await state('in-2', 'active');
    await answerWaitingCall();
    expect(core.names().filter((n) => n.startsWith('sip_')).slice(1)).toEqual(['sip_hold_call', 'sip_unhold_call']);
    expect(store().activeCall?.id).toBe('in-1');
    expect(store().waitingCall?.id).toBe('in-2');
  });

  it('the banner answer waits while a consultation parks the first call, and a refused answer is shown', async () => {
    await incoming('in-1');
    await state('in-1', 'active');
    store().setWaitingCall(call('in-1', 'held'));
    store().setActiveCall(call('out-1', 'active'));
    store().setTransferContext({ originalCallId: 'in-1', consultationCallId: 'out-1' });
    await answerWaitingCall();
    expect(core.names().filter((n) => n.startsWith('sip_'))).toEqual([]);
    store().setTransferContext(null);
    core.fail('sip_unhold_call', 'pjsua returned error 70013');
    await answerWaitingCall();
    // The consultation party is taken off hold again: neither call is left stranded.
    expect(core.names().filter((n) => n.startsWith('sip_'))).toEqual(['sip_hold_call', 'sip_unhold_call', 'sip_unhold_call']);
    expect(store().activeCall?.id).toBe('out-1');
    expect(toastTexts().at(-1)).toEqual({ text: 'Não foi possível atender: Erro da pilha SIP (70013)', kind: 'error' });
  });
});

describe('the end of a call', () => {
  it('reports a missed inbound call before its end, unanswered and without duration', async () => {
    await incoming('in-1');
    await state('in-1', 'ended');
    await settle();
    expect(analyticsNames().slice(-2)).toEqual(['call_missed', 'call_ended']);
    expect(analytics().at(-1)!.props).toMatchObject({ direction: 'inbound', answered: 0, duration_s: 0 });
    expect(callTelemetry.has('in-1')).toBe(false);
    expect(store().activeCall).toBeNull();

    // A second end of the same call reports nothing more.
    const count = analytics().length;
    await state('in-1', 'ended');
    await settle();
    expect(analytics().length).toBe(count);
  });

  it('reads the media figures while the core still has them', async () => {
    core.on('sip_get_stream_stats', () =>
      streamStats({ codec: 'PCMU', clockRate: 8000, rxPackets: 99, rxLoss: 1, rxJitterMeanUs: 2000, rxJitterMaxUs: 5000, rttMeanUs: 0 }),
    );
    core.on('sip_get_call_info', () => ({ codec: 'PCMU', clockRate: 8000, transport: 'UDP' }));
    await startCall('a1', '1001');
    await state('out-1', 'active');
    await state('out-1', 'ended');
    await settle();
    expect(analytics().at(-1)).toMatchObject({
      event: 'call_ended',
      props: { direction: 'outbound', answered: 1, codec: 'PCMU', transport: 'UDP', packet_loss_pct: 1, rx_packets: 99 },
    });
  });
});

describe('a state that comes before the call is known', () => {
  it('is the state the call shows once the core names it', async () => {
    core.on('sip_make_call', () => {
      core.emit('sip:call_state_changed', { callId: 'out-9', state: 'ringing' });
      return 'out-9';
    });
    await startCall('a1', '1001');
    expect(store().activeCall).toMatchObject({ id: 'out-9', state: 'ringing' });
    // Kept once: the next call of that name starts afresh.
    useCallStore.getState().setActiveCall(null);
    core.on('sip_make_call', () => 'out-9');
    await startCall('a1', '1002');
    expect(store().activeCall).toMatchObject({ id: 'out-9', state: 'calling' });
  });
});

describe('automatic recording', () => {
  it('starts only when a call first becomes active, also for calls the model does not show', async () => {
    core.settings.set('rec.auto', 'true');
    await startCall('a1', '1001');
    await state('out-1', 'ringing');
    await state('out-1', 'active');
    await settle();
    expect(core.calls('sip_start_recording')).toEqual([
      { callId: 'out-1', path: expect.stringMatching(/^\/rec\/.*_out_1\.wav$/), stereo: true },
    ]);
    await state('out-1', 'held');
    await state('out-1', 'active');
    await state('party', 'active');
    await settle();
    expect(core.calls('sip_start_recording').map((a) => a.callId)).toEqual(['out-1', 'party']);
  });

  it.each([[undefined], ['false'], ['"true"']])('does nothing with rec.auto %j', async (value) => {
    if (value !== undefined) core.settings.set('rec.auto', value);
    await startCall('a1', '1001');
    await state('out-1', 'active');
    await settle();
    expect(core.calls('sip_start_recording')).toEqual([]);
  });

  it('records mono when rec.stereo is "false"', async () => {
    core.settings.set('rec.auto', 'true');
    core.settings.set('rec.stereo', 'false');
    await state('party', 'active');
    await settle();
    expect(core.calls('sip_start_recording')[0].stereo).toBe(false);
  });
});

describe('attended transfer', () => {
  async function answered() {
    await incoming('in-1', '2000');
    await state('in-1', 'active');
  }

  it('parks the call on hold, dials the target and completes into the core', async () => {
    await answered();
    const consultation = await transfer.startConsultation('a1', ' 3000 ');
    expect(consultation).toBe('out-1');
    expect(core.calls('sip_hold_call')).toEqual([{ callId: 'in-1' }]);
    expect(core.calls('sip_make_call')[0]).toMatchObject({ accountId: 'a1', destination: '3000' });
    expect(store().waitingCall).toMatchObject({ id: 'in-1', state: 'held' });
    expect(store().activeCall).toMatchObject({ id: 'out-1', state: 'calling' });
    expect(store().transferContext).toEqual({ originalCallId: 'in-1', consultationCallId: 'out-1' });

    await transfer.completeAttendedTransfer();
    expect(core.calls('sip_attended_transfer')).toEqual([{ callId: 'in-1', targetCallId: 'out-1' }]);
    expect(store().transferContext).toBeNull();
    await expect(transfer.completeAttendedTransfer()).rejects.toBe('no attended transfer in progress');
  });

  it('cancelling hangs up the consultation and resumes the first call', async () => {
    await answered();
    await transfer.startConsultation('a1', '3000');
    await transfer.cancelConsultation();
    expect(core.calls('sip_hangup_call')).toEqual([{ callId: 'out-1' }]);
    expect(core.calls('sip_unhold_call')).toEqual([{ callId: 'in-1' }]);
    expect(store().activeCall).toMatchObject({ id: 'in-1', state: 'active' });
    expect(store().waitingCall).toBeNull();
    expect(store().transferContext).toBeNull();
  });

  it('the transferred call comes back held, with its own start, when the consultation ends', async () => {
    await answered();
    const startedAt = store().activeCall!.startedAt;
    await transfer.startConsultation('a1', '3000');
    await state('in-1', 'held');
    await state('out-1', 'active');
    await state('out-1', 'ended');
    expect(store().activeCall).toMatchObject({ id: 'in-1', state: 'held', startedAt });
    expect(store().waitingCall).toBeNull();
    expect(store().transferContext).toBeNull();
    await toggleHold(store().activeCall!);
    expect(core.calls('sip_unhold_call')).toEqual([{ callId: 'in-1' }]);
  });

  it('a call that rings during the consultation queues, and every call stays on screen until the transfer is done', async () => {
    await answered();
    await transfer.startConsultation('a1', '3000');
    await state('out-1', 'active');
    await incoming('in-2', '4000', 'Carla');
    expect(store().activeCall?.id).toBe('out-1');
    expect(store().waitingCall).toMatchObject({ id: 'in-1', state: 'held' });
    expect(useQueuedCallsStore.getState().calls).toMatchObject([{ id: 'in-2', remoteName: 'Carla', state: 'incoming' }]);
    expect(sounds.waiting).toHaveBeenCalledTimes(1);
    // Cancelled, the first call comes back and the new one waits in the banner.
    await transfer.cancelConsultation();
    expect(store().activeCall).toMatchObject({ id: 'in-1', state: 'active' });
    expect(store().waitingCall).toMatchObject({ id: 'in-2', state: 'incoming' });
    expect(queued()).toEqual([]);
  });

  it('a transfer completed with a call queued leaves that call waiting, then on screen', async () => {
    await answered();
    await transfer.startConsultation('a1', '3000');
    await state('out-1', 'active');
    await incoming('in-2');
    await transfer.completeAttendedTransfer();
    await state('in-1', 'ended');
    expect(store().waitingCall?.id).toBe('in-2');
    await state('out-1', 'ended');
    expect(store().activeCall).toMatchObject({ id: 'in-2', state: 'incoming' });
    expect(store().waitingCall).toBeNull();
  });

  it('the far end of the transferred call hanging up leaves the consultation on screen', async () => {
    await answered();
    await transfer.startConsultation('a1', '3000');
    await state('out-1', 'active');
    await state('in-1', 'ended');
    expect(store().waitingCall).toBeNull();
    expect(store().transferContext).toBeNull();
    expect(store().activeCall).toMatchObject({ id: 'out-1', state: 'active' });
  });

  it('refuses to start without a target, without a call or beside a waiting call', async () => {
    await expect(transfer.startConsultation('a1', '  ')).rejects.toBe('consultation destination is empty');
    await expect(transfer.startConsultation('a1', '3000')).rejects.toBe('no active call to transfer from');
    await answered();
    await incoming('in-2');
    await expect(transfer.startConsultation('a1', '3000')).rejects.toBe(
      'cannot start consultation while another call is waiting',
    );
    expect(core.calls('sip_hold_call')).toEqual([]);
  });

  it.each([
    ['the hold', 'sip_hold_call', []],
    ['the dial', 'sip_make_call', [{ callId: 'in-1' }]],
  ] as const)('puts the call back when %s fails', async (_what, command, unholds) => {
    await answered();
    core.fail(command, 'pjsua returned error 70004');
    await expect(transfer.startConsultation('a1', '3000')).rejects.toBe('pjsua returned error 70004');
    expect(core.calls('sip_unhold_call')).toEqual(unholds);
    expect(store().activeCall).toMatchObject({ id: 'in-1', state: 'active' });
    expect(store().waitingCall).toBeNull();
    expect(store().transferContext).toBeNull();
  });
});

describe('the transfer result', () => {
  it('shows success for a final 2xx, failure with the code alone for an empty reason, nothing before the end', async () => {
    core.emit('sip:transfer_status', { callId: 'c', statusCode: 100, statusText: 'Trying', final: false });
    expect(toastTexts()).toEqual([]);
    core.emit('sip:transfer_status', { callId: 'c', statusCode: 202, statusText: 'Accepted', final: true });
    core.emit('sip:transfer_status', { callId: 'c', statusCode: 603, statusText: '', final: true });
    expect(toastTexts()).toEqual([
      { text: 'Transferência concluída', kind: 'success' },
      { text: 'Transferência falhou (603)', kind: 'error' },
    ]);
    expect(analytics().map((a) => a.props)).toEqual([
      expect.objectContaining({ status_code: 202, accepted: 1 }),
      expect.objectContaining({ status_code: 603, accepted: 0 }),
    ]);
  });
});

describe('conference', () => {
  beforeEach(() => {
    useAccountsStore.setState({ defaultAccountId: 'a1' });
  });
  const parties = () => store().activeCall?.parties?.map((p) => `${p.id}:${p.state}`);
  const connects = () => core.calls('sip_conference_connect').map((c) => `${c.callIdA}+${c.callIdB}`);
  // A state event under fake timers.
  const tick = async (callId: string, s: CallState) => {
    core.emit('sip:call_state_changed', { callId, state: s });
    await vi.advanceTimersByTimeAsync(0);
  };

  it('lists each party; joins it to every leg once it has answered and 3 s have passed', async () => {
    await incoming('in-1');
    await state('in-1', 'active');
    vi.useFakeTimers();
    await addConferenceParty('5000');
    expect(store().activeCall?.id).toBe('in-1');
    expect(callTelemetry.has('out-1')).toBe(false);
    expect(parties()).toEqual(['out-1:calling']);
    await tick('out-1', 'active');
    await vi.advanceTimersByTimeAsync(2999);
    expect(connects()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(connects()).toEqual(['in-1+out-1']);
    // A party that answers late is joined when it answers, to the call and to every party joined before it.
    await addConferenceParty('6000');
    await vi.advanceTimersByTimeAsync(5000);
    expect(connects()).toEqual(['in-1+out-1']);
    await tick('out-2', 'active');
    expect(connects()).toEqual(['in-1+out-1', 'in-1+out-2', 'out-1+out-2']);
    expect(parties()).toEqual(['out-1:active', 'out-2:active']);
  });

  it('hold holds every answered leg and resume resumes them all, the rows saying so; a refused leg is shown', async () => {
    await incoming('in-1');
    await state('in-1', 'active');
    await addConferenceParty('5000');
    await addConferenceParty('6000');
    await addConferenceParty('7000');
    await state('out-1', 'active');
    await state('out-2', 'active');
    const held = () => core.calls('sip_hold_call').map((c) => c.callId);
    const resumed = () => core.calls('sip_unhold_call').map((c) => c.callId);
    await toggleHold(store().activeCall!);
    // The party still ringing has nothing to hold.
    expect(held()).toEqual(['in-1', 'out-1', 'out-2']);
    for (const id of ['in-1', 'out-1', 'out-2']) await state(id, 'held');
    expect(parties()).toEqual(['out-1:held', 'out-2:held', 'out-3:calling']);
    await toggleHold(store().activeCall!);
    expect(resumed()).toEqual(['in-1', 'out-1', 'out-2']);
    for (const id of ['in-1', 'out-1', 'out-2']) await state(id, 'active');
    expect(parties()).toEqual(['out-1:active', 'out-2:active', 'out-3:calling']);

    core.on('sip_hold_call', ({ callId }) => {
      if (callId === 'out-1') throw 'call out-1 not found';
      return null;
    });
    await toggleHold(store().activeCall!);
    expect(held()).toEqual(['in-1', 'out-1', 'out-2', 'in-1', 'out-1', 'out-2']);
    expect(toastTexts().map((t) => t.text)).toEqual(['Erro: Chamada out-1 não encontrada']);
  });

  it('hang-up ends every leg, the parties first; a dropped party leaves the others', async () => {
    await incoming('in-1');
    await state('in-1', 'active');
    await addConferenceParty('5000');
    await addConferenceParty('6000');
    await addConferenceParty('7000');
    await dropParty('out-3');
    await state('out-3', 'ended');
    expect(parties()).toEqual(['out-1:calling', 'out-2:calling']);
    await hangUp('in-1');
    expect(core.calls('sip_hangup_call').map((c) => c.callId)).toEqual(['out-3', 'out-1', 'out-2', 'in-1']);
    // The leading call's end may come first: the legs being ended do not take the screen.
    await state('in-1', 'ended');
    expect(store().activeCall).toBeNull();
    await state('out-1', 'ended');
    await state('out-2', 'ended');
    expect(store().activeCall).toBeNull();
  });

  it('when the far end of the leading call hangs up, the first party leads the rest on screen', async () => {
    await incoming('in-1');
    await state('in-1', 'active');
    await addConferenceParty('5000');
    await addConferenceParty('6000');
    await state('out-1', 'active');
    await state('in-1', 'ended');
    expect(store().activeCall).toMatchObject({ id: 'out-1', remoteNumber: '5000', state: 'active' });
    expect(parties()).toEqual(['out-2:calling']);
  });

  it("a party that fails says why in a toast and leaves the list; one ended before its dial's answer never joins it", async () => {
    await incoming('in-1');
    await state('in-1', 'active');
    await addConferenceParty('5000');
    core.emit('sip:call_state_changed', { callId: 'out-1', state: 'ended', statusCode: 486, statusText: 'Busy Here' });
    await settle();
    expect(parties()).toEqual([]);
    expect(toastTexts()).toEqual([{ text: '5000: Ocupado', kind: 'error' }]);
    core.on('sip_make_call', () => {
      core.emit('sip:call_state_changed', { callId: 'out-9', state: 'ended', statusCode: 404 });
      return 'out-9';
    });
    await addConferenceParty('6000');
    expect(store().activeCall?.parties ?? []).toEqual([]);
  });
});

describe('an outgoing call that fails', () => {
  it('stays on screen with its status; a minimised one says it in a toast; an ended one before it was shown still does', async () => {
    await startCall('a1', '1001');
    core.emit('sip:call_state_changed', { callId: 'out-1', state: 'ended', statusCode: 486, statusText: 'Busy Here' });
    await settle();
    expect(store().activeCall).toBeNull();
    expect(store().failedCall).toMatchObject({ call: { id: 'out-1', remoteNumber: '1001' }, statusCode: 486 });
    // The next call replaces the notice.
    await startCall('a1', '1002');
    expect(store().failedCall).toBeNull();
    store().setCallMinimized(true);
    core.emit('sip:call_state_changed', { callId: 'out-2', state: 'ended', statusCode: 480 });
    await settle();
    expect(store().failedCall).toBeNull();
    expect(toastTexts()).toEqual([{ text: '1002: Indisponível', kind: 'error' }]);
    // Our own hang-up, or an answered call's end, carries no status and shows nothing.
    await startCall('a1', '1003');
    await state('out-3', 'ended');
    expect(store().failedCall).toBeNull();

    core.on('sip_make_call', () => {
      core.emit('sip:call_state_changed', { callId: 'out-8', state: 'ended', statusCode: 603 });
      return 'out-8';
    });
    await startCall('a1', '1004');
    expect(store().activeCall).toBeNull();
    expect(store().failedCall).toMatchObject({ call: { id: 'out-8' }, statusCode: 603 });
  });
});

describe('mute across calls', () => {
  it('unmutes the engine when another call comes to the screen after a muted one', async () => {
    await incoming('in-1');
    await state('in-1', 'active');
    await incoming('in-2');
    await toggleMute(store().activeCall!);
    expect(store().activeCall!.muted).toBe(true);
    await state('in-1', 'ended');
    await settle();
    expect(core.calls('sip_mute_call')).toEqual([
      { callId: 'in-1', mute: true },
      { callId: 'in-2', mute: false },
    ]);
    expect(store().activeCall).toMatchObject({ id: 'in-2', muted: false });

    // Once unmuted, a further call needs nothing.
    await state('in-2', 'ended');
    await incoming('in-3');
    await settle();
    expect(core.calls('sip_mute_call')).toHaveLength(2);
  });

  it('after a refused unmute, the next call on the screen is still unmuted in the engine', async () => {
    await incoming('in-1');
    await state('in-1', 'active');
    await toggleMute(store().activeCall!);
    core.fail('sip_mute_call', 'call in-1 not found');
    await toggleMute(store().activeCall!);
    expect(store().activeCall).toMatchObject({ id: 'in-1', muted: true });
    expect(toastTexts()).toContainEqual({ text: 'Erro: Chamada in-1 não encontrada', kind: 'error' });

    core.on('sip_mute_call', () => null);
    await state('in-1', 'ended');
    await incoming('in-2');
    await settle();
    expect(core.calls('sip_mute_call')).toEqual([
      { callId: 'in-1', mute: true },
      { callId: 'in-1', mute: false },
      { callId: 'in-2', mute: false },
    ]);
  });
});

describe('placing a call', () => {
  it('keeps the shown call on hold beside the new one', async () => {
    await incoming('in-1');
    await state('in-1', 'active');
    await startCall('a1', '(11) 3000-1000');
    expect(core.calls('sip_hold_call')).toEqual([{ callId: 'in-1' }]);
    expect(core.calls('sip_make_call')).toEqual([{ accountId: 'a1', destination: '1130001000', remoteName: null }]);
    expect(store().activeCall).toMatchObject({ id: 'out-1', state: 'calling', remoteNumber: '1130001000' });
    expect(store().waitingCall).toMatchObject({ id: 'in-1', state: 'held' });
    // With the slot taken, the call the next dial holds queues behind it.
    await startCall('a1', '4000');
    expect(store().activeCall?.id).toBe('out-2');
    expect(store().waitingCall?.id).toBe('in-1');
    expect(useQueuedCallsStore.getState().calls).toMatchObject([{ id: 'out-1', state: 'held' }]);
  });

  it('records the refusal and leaves the model as it was', async () => {
    core.fail('sip_make_call', 'destination contains forbidden characters');
    await expect(startCall('a1', 'sip:a b@x')).rejects.toBe('destination contains forbidden characters');
    await expect(startCall('a1', 'abc')).rejects.toBe('dial destination is empty');
    expect(store().activeCall).toBeNull();
    expect(analytics()).toEqual([
      { event: 'call_failed', props: expect.objectContaining({ direction: 'outbound', reason: 'destination contains forbidden characters' }) },
    ]);
  });
});

describe('registration and recording events', () => {
  it('stores every registration state and counts only changes', async () => {
    for (const s of ['registering', 'registered', 'registered', 'failed'] as const) core.emit('sip:registration_state', { accountId: 'a1', state: s });
    expect(store().registrations).toEqual({ a1: 'failed' });
    expect(analyticsNames()).toEqual(['sip_register_success', 'sip_register_failed']);
  });

  it("keeps why a registration failed until the account's next state", async () => {
    core.emit('sip:registration_state', { accountId: 'a1', state: 'failed', cause: 'credentials', statusCode: 403 });
    core.emit('sip:registration_state', { accountId: 'a2', state: 'failed', cause: 'unreachable' });
    expect(store().registrationProblems).toEqual({ a1: { cause: 'credentials', statusCode: 403 }, a2: { cause: 'unreachable' } });
    core.emit('sip:registration_state', { accountId: 'a1', state: 'registered' });
    store().clearAccountRegistration('a2');
    expect(store().registrationProblems).toEqual({});
  });

  it('marks the recording of a shown call and ignores others', async () => {
    useCallStore.setState({ activeCall: call('c1', 'active'), waitingCall: call('c2', 'held') });
    core.emit('sip:recording_state', { callId: 'c2', recording: true });
    core.emit('sip:recording_state', { callId: 'zz', recording: true });
    expect(store().waitingCall?.recording).toBe(true);
    expect(store().activeCall?.recording).toBeUndefined();
  });
});

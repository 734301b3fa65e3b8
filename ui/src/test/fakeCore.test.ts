// The fake core speaks only the core's own vocabulary: the expected type
// errors below are the type check's proof that it refuses a command
// the core does not have and a payload member the core never sends.
import { afterEach, expect, it } from 'vitest';
import { invoke, listen } from '../bridge/core';
import { FakeCore } from './fakeCore';

afterEach(() => FakeCore.uninstall());

it('answers the core\'s commands and delivers the core\'s events, typed as the core describes them', async () => {
  const core = new FakeCore().install();
  core.on('sip_make_call', (args) => `call-to-${args.destination}`);
  // @ts-expect-error no such command
  core.on('sip_make_calls', () => null);
  // @ts-expect-error the answer of sip_get_dnd is a boolean
  core.on('sip_get_dnd', () => 'true');
  // @ts-expect-error sip_set_dnd takes no such argument
  core.on('sip_set_dnd', (args) => (args.dnd ? null : null));

  const states: string[] = [];
  const stop = listen('sip:call_state_changed', (p) => states.push(`${p.callId}:${p.state}`));
  core.emit('sip:call_state_changed', { callId: 'c1', state: 'ringing' });
  // @ts-expect-error the core has no such call state
  core.emit('sip:call_state_changed', { callId: 'c1', state: 'dialing' });
  // @ts-expect-error the payload has no such member
  core.emit('sip:call_state_changed', { callId: 'c1', state: 'active', reason: 'x' });
  // @ts-expect-error no such event
  core.emit('sip:call_changed', { callId: 'c1' });
  stop();

  expect(await invoke('sip_make_call', { accountId: 'a', destination: '1001' })).toBe('call-to-1001');
  expect(states).toEqual(['c1:ringing', 'c1:dialing', 'c1:active']);
  await expect(invoke('sip_get_call_info', { callId: 'c1' })).rejects.toBe('Command sip_get_call_info not found');
});

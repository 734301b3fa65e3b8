// Holds the generated bindings to what the interface relies on: the compiler
// fails on this file when a command's arguments or result change shape.
import { invoke, listen, type CoreBridge } from './commands';

declare const bridge: CoreBridge;

export async function checks(): Promise<void> {
  const callId: string = await invoke(bridge, 'sip_make_call', { accountId: 'a', destination: '1001' });
  await invoke(bridge, 'sip_make_call', { accountId: 'a', destination: '1001', remoteName: null });
  // @ts-expect-error accountId is required
  await invoke(bridge, 'sip_make_call', { destination: '1001' });
  // @ts-expect-error enabled is a boolean
  await invoke(bridge, 'sip_set_dnd', { enabled: 'true' });
  // @ts-expect-error no such command
  await invoke(bridge, 'sip_make_calls', {});
  const dnd: boolean = await invoke(bridge, 'sip_get_dnd', {});
  const version: string = await invoke(bridge, 'plugin:app|version', {});
  void [callId, dnd, version];
}

export function subscriptions(): void {
  const stop = listen(bridge, 'sip:call_state_changed', (payload) => {
    const id: string = payload.callId;
    void id;
  });
  // @ts-expect-error the payload has no such member
  listen(bridge, 'sip:incoming_call', (payload) => payload.number);
  stop();
}

// The agent's state as the agent's screens change it: the pause reasons and
// queues read from the core, the queue chosen, and the end of a call that
// opens the after-call form.
import { useAgentStore, type CallContext } from '../store/agentStore';
import { agentService } from './agentService';

const store = useAgentStore.getState;

/** Reads the pause reasons and the queues into the store; a failure is logged and leaves the last lists. */
export async function loadPausasAndFilas(): Promise<void> {
  try {
    const [pausas, queues] = await Promise.all([agentService.listPausas(), agentService.listFilas()]);
    store().setPausas(pausas ?? []);
    store().setFilas(queues ?? []);
  } catch (e) {
    console.warn('agent: load pausas/filas failed', e);
  }
}

/** Reads the pause reasons into the store while `wanted` holds; a refusal rejects with the core's text. */
export async function loadPausas(wanted: () => boolean): Promise<void> {
  const pausas = await agentService.listPausas();
  if (wanted()) store().setPausas(pausas ?? []);
}

/** The queue the agent works in; null for all of them. */
export function chooseFila(name: string | null): void {
  useAgentStore.setState({ activeFila: name });
}

/** A call ended while the agent's route was open and a session existed: the page opens its after-call form. */
export function noteCallEnded(at: number): void {
  if (store().session) store().markCallEnded(at);
}

/**
 * Takes the noted end of a call, once: answers the last call's context
 * while a session still exists, else null.
 */
export function takeCallEnded(): { lastCallContext: CallContext | null } | null {
  const { session, lastCallContext } = store();
  useAgentStore.setState({ callEndedAt: null });
  return session ? { lastCallContext } : null;
}

/** The after-call form closed: its call's context is spent. */
export function forgetLastCall(): void {
  store().clearLastCallContext();
}

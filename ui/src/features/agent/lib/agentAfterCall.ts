import type { ServerObject } from './agentReaders';

export interface LastCallContext {
  telefone: string | null;
  protocolo: string | null;
  formUuid: string | null;
  ts: number;
}

export const CONTEXT_FRESH_MS = 120_000;

// The after-call form's context: a call context younger than two minutes
// gives its form and starts with its phone and protocol; otherwise the
// default fields with no values.
export function afterCallContext(last: LastCallContext | null | undefined, now: number): { formUuid?: string; initial: ServerObject; hadContext: boolean } {
  if (!last || now - last.ts >= CONTEXT_FRESH_MS) return { initial: {}, hadContext: false };
  const initial: ServerObject = {};
  if (last.telefone !== null && last.telefone !== undefined) initial.telefone = last.telefone;
  if (last.protocolo !== null && last.protocolo !== undefined) initial.protocolo = last.protocolo;
  return { formUuid: last.formUuid ?? undefined, initial, hadContext: true };
}

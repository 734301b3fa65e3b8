import { createStore } from '../../../stores/createStore';
import type { AgentSessionInfo, AgentStatus, AgentWsStatus, Fila, Pausa } from '../../../bridge/commands';

export interface CallContext {
  telefone: string | null;
  protocolo: string | null;
  formUuid: string | null;
  ts: number;
}

interface AgentFields {
  session: AgentSessionInfo | null;
  status: AgentStatus;
  currentPausaId: string | null;
  currentPausaLabel: string | null;
  pausas: Pausa[];
  filas: Fila[];
  activeFila: string | null;
  wsState: AgentWsStatus;
  lastWsEvent: unknown;
  lastCallContext: CallContext | null;
  /** When a call ended while the agent's route was open, until the page opens its form. */
  callEndedAt: number | null;
}

interface AgentState extends AgentFields {
  setPausas(pausas: Pausa[]): void;
  setFilas(filas: Fila[]): void;
  setActiveFila(fila: string | null): void;
  clearLastCallContext(): void;
  markCallEnded(at: number): void;
  applySessionStarted(session: AgentSessionInfo): void;
  applySessionEnded(): void;
  applyStatusChanged(change: { status: AgentStatus; pausaId: string | null; pausaLabel: string | null }): void;
  applyWsState(state: AgentWsStatus): void;
  applyWsEvent(event: unknown): void;
}

const START: AgentFields = {
  session: null,
  status: 'offline',
  currentPausaId: null,
  currentPausaLabel: null,
  pausas: [],
  filas: [],
  activeFila: null,
  wsState: 'disconnected',
  lastWsEvent: null,
  lastCallContext: null,
  callEndedAt: null,
};

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function firstPresent(data: Record<string, unknown>, names: string[]): string | null {
  for (const name of names) {
    const value = data[name];
    if (value === undefined || value === null || value === '') continue;
    return typeof value === 'string' ? value : typeof value === 'object' ? JSON.stringify(value) : String(value);
  }
  return null;
}

/** The call context a real-time event carries, or null when it is no call event. */
export function callContextOf(event: unknown, now: number): CallContext | null {
  if (!isRecord(event)) return null;
  const tipo = event.tipo;
  if (tipo === undefined || tipo === null || !String(tipo).toUpperCase().includes('CHAMADA')) return null;
  const data = isRecord(event.dados) ? event.dados : event;
  return {
    telefone: firstPresent(data, ['telefone', 'callerId', 'from', 'origem', 'destino', 'numero']),
    protocolo: firstPresent(data, ['protocolo', 'protocol']),
    formUuid: firstPresent(data, ['formularioAtendimento', 'formUuid', 'atendimentoForm']),
    ts: now,
  };
}

export const useAgentStore = createStore<AgentState>((set) => ({
  ...START,
  setPausas: (pausas) => set({ pausas }),
  setFilas: (filas) => set({ filas }),
  setActiveFila: (activeFila) => set({ activeFila }),
  clearLastCallContext: () => set({ lastCallContext: null }),
  markCallEnded: (callEndedAt) => set({ callEndedAt }),
  applySessionStarted: (session) =>
    set({ session, status: 'available', currentPausaId: null, currentPausaLabel: null }),
  applySessionEnded: () => set((s) => ({ ...START, lastCallContext: s.lastCallContext })),
  applyStatusChanged: ({ status, pausaId, pausaLabel }) =>
    set({ status, currentPausaId: pausaId, currentPausaLabel: pausaLabel }),
  applyWsState: (wsState) => set({ wsState }),
  applyWsEvent: (event) => {
    const context = callContextOf(event, Date.now());
    set({ lastWsEvent: event ?? null, ...(context ? { lastCallContext: context } : {}) });
  },
}));

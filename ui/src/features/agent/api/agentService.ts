import { invoke, listen } from '../../../bridge/core';
import { useAgentStore } from '../store/agentStore';

export interface AgentLogin {
  server: string;
  login: string;
  password: string;
  ramal: string;
}

export interface AgentRemember {
  server: string;
  login: string;
  ramal: string;
  rememberPassword: boolean;
  autoLogin: boolean;
  password?: string | null;
}

export const agentService = {
  login: (record: AgentLogin) => invoke('agent_login', record),
  logout: () => invoke('agent_logout'),
  getStatus: () => invoke('agent_get_status'),
  pause: (identificador: string, filas?: string[] | null) => invoke('agent_pause', { identificador, filas: filas ?? null }),
  unpause: (filas?: string[] | null) => invoke('agent_unpause', { filas: filas ?? null }),
  listPausas: () => invoke('agent_list_pausas'),
  listFilas: () => invoke('agent_list_filas'),
  atendimentoHistory: (inicio: string, fim: string, protocolo?: string | null, telefone?: string | null) =>
    invoke('agent_atendimento_history', { inicio, fim, protocolo: protocolo ?? null, telefone: telefone ?? null }),
  atendimentoForm: (uuid: string) => invoke('agent_atendimento_form', { uuid }),
  atendimentoSave: (payload: unknown) => invoke('agent_atendimento_save', { payload }),
  getRemembered: () => invoke('agent_get_remembered'),
  setRemembered: (record: AgentRemember) => invoke('agent_set_remembered', { ...record, password: record.password ?? null }),
  getRememberedPassword: (server: string, login: string) => invoke('agent_get_remembered_password', { server, login }),

  /** Feeds the core's agent events into the agent store; answers the five functions that stop listening. */
  attachListeners(): Array<() => void> {
    const store = useAgentStore.getState;
    return [
      listen('agent:session-started', (session) => store().applySessionStarted(session)),
      listen('agent:session-ended', () => store().applySessionEnded()),
      listen('agent:status-changed', (p) =>
        store().applyStatusChanged({ status: p.status, pausaId: p.pausaId, pausaLabel: p.pausaLabel }),
      ),
      listen('agent:ws-state', (p) => store().applyWsState(p.state)),
      listen('agent:ws-event', (event) => store().applyWsEvent(event)),
    ];
  },
};

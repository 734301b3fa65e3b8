import { beforeEach, describe, expect, it } from 'vitest';
import { callContextOf, useAgentStore } from './agentStore';

const session = { server: 'cc.example', login: 'ana', ramal: '2001', nome: 'Ana Lima', empresa: null };

beforeEach(() => useAgentStore.getState().applySessionEnded());

describe('call context of real-time events', () => {
  it.each([
    ['tipo in small letters, number in dados', { tipo: 'nova_chamada', dados: { callerId: 1001 } }, '1001', null, null],
    ['first non-empty of the phone names', { tipo: 'CHAMADA', telefone: '', from: 'sip:9', origem: '8' }, 'sip:9', null, null],
    [
      'protocol and form from the event itself',
      { tipo: 'chamadaAtendida', protocol: 77, atendimentoForm: 'f-1', numero: '5511' },
      '5511',
      '77',
      'f-1',
    ],
    ['dados that is no record', { tipo: 'chamada', dados: 'x', destino: '3' }, '3', null, null],
  ])('%s', (_name, event, telefone, protocolo, formUuid) => {
    expect(callContextOf(event, 5)).toEqual({ telefone, protocolo, formUuid, ts: 5 });
  });

  it.each([[{ tipo: 'pausa' }], [{ dados: { callerId: 1 } }], ['chamada'], [null]])('%j is no call event', (event) => {
    expect(callContextOf(event, 5)).toBeNull();
  });
});

describe('agentStore', () => {
  it('an event without the word keeps the context; every event becomes the last one', () => {
    const store = useAgentStore.getState();
    store.applyWsEvent({ tipo: 'CHAMADA_RECEBIDA', dados: { telefone: '1001', protocolo: 'P1' } });
    const context = useAgentStore.getState().lastCallContext;
    expect(context).toMatchObject({ telefone: '1001', protocolo: 'P1' });
    store.applyWsEvent({ tipo: 'PAUSA' });
    expect(useAgentStore.getState().lastCallContext).toBe(context);
    expect(useAgentStore.getState().lastWsEvent).toEqual({ tipo: 'PAUSA' });
  });

  it('a session starts available and its end resets all but the call context', () => {
    const store = useAgentStore.getState();
    store.applyStatusChanged({ status: 'paused', pausaId: 'p', pausaLabel: 'Almoço' });
    store.applySessionStarted(session);
    expect(useAgentStore.getState()).toMatchObject({ session, status: 'available', currentPausaId: null, currentPausaLabel: null });
    store.setPausas([{ uuid: 'p', descricao: 'Almoço' }]);
    store.applyWsState('connected');
    store.applyWsEvent({ tipo: 'chamada', telefone: '1' });
    store.applySessionEnded();
    expect(useAgentStore.getState()).toMatchObject({
      session: null,
      status: 'offline',
      pausas: [],
      wsState: 'disconnected',
      lastWsEvent: null,
      lastCallContext: { telefone: '1' },
    });
  });
});

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Loader2, LogOut, Plus, Wifi, WifiOff } from 'lucide-react';
import clsx from 'clsx';
import { chooseFila, forgetLastCall, loadPausasAndFilas, takeCallEnded } from '../api/agent';
import { agentService } from '../api/agentService';
import { telemetryService } from '../../settings';
import { useAgentStore } from '../store/agentStore';
import { toast } from '../../../lib/toast';
import { Button } from '../../../components/shared/Button';
import { AgentServiceHistory } from './AgentServiceHistory';
import { ServiceRecordForm, type ServiceRecordContext } from './ServiceRecordForm';
import { afterCallContext } from '../lib/agentAfterCall';
import { shownErrorText } from '../../../lib/coreTexts';

const STATUS_TEXT = { available: 'Disponível', paused: 'Em pausa', offline: 'Desconectado' } as const;
const WS_TEXT = { connecting: 'Conectando…', connected: 'Conectado', disconnected: 'Sem sinal' } as const;


export function AgentPage() {
  const { t } = useTranslation();
  const session = useAgentStore((s) => s.session);
  const status = useAgentStore((s) => s.status);
  const pausaLabel = useAgentStore((s) => s.currentPausaLabel);
  const wsState = useAgentStore((s) => s.wsState);
  const filas = useAgentStore((s) => s.filas);
  const activeFila = useAgentStore((s) => s.activeFila);
  const callEndedAt = useAgentStore((s) => s.callEndedAt);
  const [loggingOff, setLoggingOff] = useState(false);
  const [form, setForm] = useState<ServiceRecordContext | null>(null);
  const [historyKey, setHistoryKey] = useState(0);

  useEffect(() => {
    void loadPausasAndFilas();
  }, []);

  // The after-call form: a call that ended while a session existed
  // (AgentAfterCallWatch notes it, as the call panel hides this page).
  useEffect(() => {
    if (callEndedAt === null) return;
    const ended = takeCallEnded();
    if (!ended) return;
    const context = afterCallContext(ended.lastCallContext, callEndedAt);
    setForm({ formUuid: context.formUuid, initial: context.initial });
    telemetryService.capture('agent_acw_opened', { had_context: context.hadContext });
  }, [callEndedAt]);

  // Connection toasts, only between two changes that both had a session.
  const previous = useRef({ ws: wsState, session: session !== null, lost: false });
  useEffect(() => {
    const before = previous.current;
    const hasSession = session !== null;
    let lost = before.lost;
    if (hasSession && before.session && before.ws !== wsState) {
      if (before.ws === 'connected' && wsState === 'disconnected') {
        toast(t('agent.errors.wsLost', 'Conexão perdida com o servidor.'), 'info');
        lost = true;
      } else if (wsState === 'connected' && lost) {
        toast(t('agent.ws.reconnected', 'Conexão com o servidor restabelecida.'), 'success');
        lost = false;
      }
    }
    previous.current = { ws: wsState, session: hasSession, lost };
  }, [wsState, session, t]);

  const logoff = async () => {
    setLoggingOff(true);
    try {
      await agentService.logout();
      telemetryService.capture('agent_logged_out');
      toast(t('agent.actions.loggedOut'), 'success');
    } catch (e) {
      toast(shownErrorText(e), 'error');
    } finally {
      setLoggingOff(false);
    }
  };

  const closeForm = (saved: boolean) => {
    setForm(null);
    forgetLastCall();
    if (saved) {
      telemetryService.capture('agent_acw_saved');
      setHistoryKey((k) => k + 1);
    }
  };

  if (!session) return null;
  const statusText = pausaLabel || t(`agent.status.${status}`, STATUS_TEXT[status]);
  return (
    <div className="flex h-full min-h-0 flex-col gap-4 p-4" data-testid="agent-page">
      <div className="flex items-center gap-3">
        <span
          data-testid="agent-status-dot"
          className={clsx('size-3 rounded-full', status === 'available' ? 'bg-emerald-500' : status === 'paused' ? 'bg-amber-500' : 'bg-slate-400')}
        />
        <div className="min-w-0 flex-1">
          <p className="truncate font-semibold">{session.nome || session.login}</p>
          <p className="text-xs text-muted-foreground" data-testid="agent-status-line">
            {t('agent.status.label', 'Status')}: {statusText} · {t('agent.ramal', 'Ramal')}: {session.ramal}
          </p>
        </div>
        <span
          title={t(`agent.ws.${wsState}`, WS_TEXT[wsState])}
          data-testid="agent-ws-pill"
          className={clsx(
            'inline-flex items-center gap-1 rounded-full px-2 py-1 text-xs font-medium',
            wsState === 'connected' ? 'bg-emerald-500/15 text-emerald-600' : wsState === 'connecting' ? 'bg-amber-500/15 text-amber-600' : 'bg-muted text-muted-foreground',
          )}
        >
          {wsState === 'connected' ? <Wifi className="size-3" /> : wsState === 'connecting' ? <Loader2 className="size-3 animate-spin" /> : <WifiOff className="size-3" />}
          {t(`agent.ws.${wsState}`, WS_TEXT[wsState])}
        </span>
        <Button variant="outline" size="sm" disabled={loggingOff} onClick={() => void logoff()}>
          <LogOut className="size-4" />
          {t('agent.actions.logoff', 'Sair')}
        </Button>
      </div>
      <label className="flex items-center gap-2 text-xs">
        {t('agent.filas.active', 'Fila ativa')}
        <select
          className="h-8 rounded-md border border-input bg-background px-2 text-sm"
          disabled={loggingOff}
          value={activeFila ?? ''}
          onChange={(e) => chooseFila(e.target.value || null)}
        >
          <option value="">{t('agent.filas.all', 'Todas as filas')}</option>
          {filas.map((f) => (
            <option key={f.nome} value={f.nome}>
              {f.descricao || f.nome}
            </option>
          ))}
        </select>
      </label>
      <div className="flex items-center justify-between">
        <h2 className="text-sm font-semibold">{t('agent.tabs.atendimentos', 'Atendimentos')}</h2>
        <Button size="sm" onClick={() => setForm({ initial: {} })}>
          <Plus className="size-4" />
          {t('agent.atendimento.new', 'Novo')}
        </Button>
      </div>
      <AgentServiceHistory key={historyKey} onEdit={setForm} />
      {form && <ServiceRecordForm context={form} onClose={closeForm} />}
    </div>
  );
}

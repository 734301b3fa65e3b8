import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Pencil, RefreshCw } from 'lucide-react';
import { agentService } from '../api/agentService';
import { toast } from '../../../lib/toast';
import { Button } from '../../../components/shared/Button';
import { readServiceRecords, type ServiceRecordRow } from '../lib/agentReaders';
import { defaultHistoryRange, localInputToUtc, shownStart } from '../lib/agentDates';
import type { ServiceRecordContext } from './ServiceRecordForm';
import { shownErrorText } from '../../../lib/coreTexts';


export function AgentServiceHistory({ onEdit }: { onEdit: (context: ServiceRecordContext) => void }) {
  const { t } = useTranslation();
  const [range] = useState(() => defaultHistoryRange(new Date()));
  const [from, setFrom] = useState(range.from);
  const [to, setTo] = useState(range.to);
  const [protocolo, setProtocolo] = useState('');
  const [telefone, setTelefone] = useState('');
  const [rows, setRows] = useState<ServiceRecordRow[]>([]);
  const [loading, setLoading] = useState(false);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const reply = await agentService.atendimentoHistory(localInputToUtc(from), localInputToUtc(to), protocolo || undefined, telefone || undefined);
      setRows(readServiceRecords(reply));
    } catch (e) {
      toast(shownErrorText(e), 'error');
    } finally {
      setLoading(false);
    }
  }, [from, to, protocolo, telefone]);

  useEffect(() => {
    void load();
    // Loaded once when shown; "Atualizar" loads again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const input = 'h-9 rounded-md border border-input bg-background px-2 text-sm';
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3" data-testid="agent-service-history">
      <div className="flex flex-wrap items-end gap-2">
        <label className="flex flex-col gap-1 text-xs">
          {t('agent.history.from', 'De')}
          <input type="datetime-local" step={60} className={input} value={from} onChange={(e) => setFrom(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1 text-xs">
          {t('agent.history.to', 'Até')}
          <input type="datetime-local" step={60} className={input} value={to} onChange={(e) => setTo(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1 text-xs">
          {t('agent.atendimento.protocolo', 'Protocolo')}
          <input className={input} value={protocolo} onChange={(e) => setProtocolo(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1 text-xs">
          {t('agent.atendimento.telefone', 'Telefone')}
          <input className={input} value={telefone} onChange={(e) => setTelefone(e.target.value)} />
        </label>
        <Button variant="outline" disabled={loading} onClick={() => void load()}>
          <RefreshCw className={loading ? 'size-4 animate-spin' : 'size-4'} />
          {t('agent.history.reload', 'Atualizar')}
        </Button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto rounded-lg border border-border">
        <table className="w-full text-sm">
          <thead className="bg-muted/50 text-left text-xs text-muted-foreground">
            <tr>
              <th className="px-3 py-2 font-medium">{t('agent.history.startedAt', 'Início')}</th>
              <th className="px-3 py-2 font-medium">{t('agent.atendimento.protocolo', 'Protocolo')}</th>
              <th className="px-3 py-2 font-medium">{t('agent.atendimento.telefone', 'Telefone')}</th>
              <th className="px-3 py-2 font-medium">{t('agent.atendimento.anotacao', 'Anotação')}</th>
              <th className="w-10" />
            </tr>
          </thead>
          <tbody>
            {rows.map((row, i) => (
              <tr key={row.uuid ?? `row-${i}`} className="border-t border-border">
                <td className="px-3 py-2 whitespace-nowrap">{shownStart(row.inicio)}</td>
                <td className="px-3 py-2">{row.protocolo ?? '—'}</td>
                <td className="px-3 py-2">{row.telefone ?? '—'}</td>
                <td className="px-3 py-2">
                  <span className="block w-[240px] truncate">{row.anotacao ?? '—'}</span>
                </td>
                <td className="px-2">
                  {row.uuid && (
                    <button type="button" title="Editar" onClick={() => onEdit({ uuid: row.uuid, initial: row.raw })} className="rounded p-1 hover:bg-accent">
                      <Pencil className="size-4" />
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        {rows.length === 0 && !loading && <p className="p-6 text-center text-sm text-muted-foreground">{t('agent.history.empty', 'Nenhum registro no período.')}</p>}
      </div>
    </div>
  );
}

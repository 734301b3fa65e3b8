import { Fragment, useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Download, Eraser, Phone, Play, Trash2 } from 'lucide-react';
import { FilterChip, SearchField } from '../../../components/shared/ListControls';
import clsx from 'clsx';
import { historyService } from '../api/historyService';
import { DirectionIcon } from '../components/DirectionIcon';
import { recordingsService, LazyWaveformPlayer, filesService } from '../../recordings';
import { placeCall } from '../../calls';
import { useCallStore } from '../../calls/store/callStore';
import { useSecurityStore } from '../../security/store/securityStore';
import { useFeature } from '../../provisioning/store/provisioningStore';
import { toast } from '../../../lib/toast';
import { toastFailure } from '../../../lib/failureToast';
import { Button } from '../../../components/shared/Button';
import { promptDialog } from '../../../lib/dialogs';
import { EmptyState } from '../../../components/shared/EmptyState';
import { Skeleton } from '../../../components/shared/Skeleton';
import { useFirstScreenful } from '../../../components/shared/useFirstScreenful';
import { useListNavigation } from '../../../components/shared/useListNavigation';
import { audioUrl, releaseAudioUrl } from '../../../lib/download';
import { saveAndTell } from '../../../lib/savedFile';
import { cleanupCutoff, historyDayLabel, historyDuration, historyRowTime } from '../../../lib/formats';
import { useDateWords } from '../../../hooks/useDateWords';
import type { CallDirection, CallHistoryEntry } from '../../../bridge/commands';

type Filter = 'all' | CallDirection;
const FILTERS: Filter[] = ['all', 'inbound', 'outbound', 'missed'];
const FILTER_TEXT: Record<Filter, string> = { all: 'Todas', inbound: 'Recebidas', outbound: 'Efetuadas', missed: 'Perdidas' };

export function HistoryScreen() {
  const { t } = useTranslation();
  const dateWords = useDateWords();
  const [filter, setFilter] = useState<Filter>('all');
  const [search, setSearch] = useState('');
  const [rows, setRows] = useState<CallHistoryEntry[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [open, setOpen] = useState<{ id: string; url: string } | null>(null);
  const clearAllowed = useFeature('history_clear');
  const hasCall = useCallStore((s) => s.activeCall !== null && s.activeCall !== undefined);

  useEffect(() => {
    const security = useSecurityStore.getState();
    if (security.pinEnabled && security.requireForHistory) security.lock();
  }, []);

  const load = useCallback(async () => {
    try {
      const trimmed = search.trim();
      setRows(await historyService.getAll(filter === 'all' ? null : filter, trimmed === '' ? null : trimmed, 100, 0));
    } catch (e) {
      toastFailure('history: load failed', e);
    } finally {
      setLoaded(true);
    }
  }, [filter, search]);

  useEffect(() => {
    void load();
  }, [load]);

  // A call that just ended lands in the store a moment later.
  const hadCall = useRef(hasCall);
  useEffect(() => {
    const ended = hadCall.current && !hasCall;
    hadCall.current = hasCall;
    if (!ended) return undefined;
    const timer = setTimeout(() => void load(), 500);
    return () => clearTimeout(timer);
  }, [hasCall, load]);

  // The open recording's URL is released when it closes or the screen goes.
  const openRef = useRef(open);
  openRef.current = open;
  useEffect(() => () => {
    if (openRef.current) releaseAudioUrl(openRef.current.url);
  }, []);
  const closePlayer = () => {
    setOpen((current) => {
      if (current) releaseAudioUrl(current.url);
      return null;
    });
  };

  const play = async (row: CallHistoryEntry) => {
    if (open?.id === row.id) {
      closePlayer();
      return;
    }
    try {
      const bytes = await recordingsService.readBytes(row.recordingPath as string);
      const url = audioUrl(bytes, row.recordingPath as string, false);
      setOpen((current) => {
        if (current) releaseAudioUrl(current.url);
        return { id: row.id, url };
      });
    } catch (e) {
      toastFailure('history: recording load failed', e);
    }
  };

  const callBack = (row: CallHistoryEntry) => {
    void placeCall(row.remoteNumber, { remoteName: row.remoteName ?? undefined });
  };

  const remove = async (row: CallHistoryEntry) => {
    try {
      await historyService.deleteRecord(row.id);
      setRows((list) => list.filter((r) => r.id !== row.id));
    } catch (e) {
      toastFailure('history: delete failed', e);
    }
  };

  const exportCsv = () =>
    saveAndTell('history: export failed', async () =>
      filesService.saveText(t('history.exportTitle', 'Exportar histórico'), 'history.csv',
        await historyService.exportCsv(filter === 'all' ? null : filter)));

  const clearOld = async () => {
    const answer = await promptDialog(t('history.clearDialogTitle', 'Limpar histórico'), {
      message: t('history.clearDialogBody'),
      placeholder: t('history.clearDialogPrompt', 'Dias a manter:'),
      defaultValue: '30',
      inputType: 'number',
      unit: t('history.clearDialogUnit'),
    });
    const cutoff = cleanupCutoff(answer, Math.floor(Date.now() / 1000));
    if (cutoff === null) return;
    try {
      const count = await historyService.clearBefore(String(cutoff));
      toast(t('history.removedCount', { defaultValue: '{{count}} registros removidos', count }), 'success');
      await load();
    } catch (e) {
      toastFailure('history: clean-up failed', e);
    }
  };

  const { focused } = useListNavigation(rows.length, (i) => callBack(rows[i]));
  // Looked up once for the list rather than for each of its rows.
  const deleteText = t('common.delete', 'Excluir');
  const drawn = useFirstScreenful(rows);
  const now = new Date();

  return (
    <div className="flex h-full min-h-0 flex-col gap-3 p-4" data-testid="history-screen">
      <SearchField value={search} onChange={setSearch} placeholder={t('history.search', 'Buscar no histórico...')} />
      <div className="flex flex-wrap items-center gap-2">
        {FILTERS.map((f) => (
          <FilterChip key={f} pressed={filter === f} onPress={() => setFilter(f)}>
            {t(`history.${f}`, FILTER_TEXT[f])}
          </FilterChip>
        ))}
        <span className="flex-1" />
        <Button variant="outline" size="sm" onClick={() => void exportCsv()}>
          <Download className="size-4" />
          {t('history.exportCsv', 'Exportar CSV')}
        </Button>
        {clearAllowed && (
          <Button variant="outline" size="sm" onClick={() => void clearOld()}>
            <Eraser className="size-4" />
            {t('history.clearOld', 'Limpar antigos')}
          </Button>
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-auto" data-testid="history-list">
        {!loaded ? (
          <Skeleton rows={6} />
        ) : rows.length === 0 ? (
          <EmptyState illustration={<Phone className="size-8" />} title={t('history.empty', 'Sem registros ainda')} description={t('history.emptyDescription', 'Chamadas efetuadas, recebidas e perdidas aparecerão aqui.')} />
        ) : (
          drawn.map((row, i) => {
            const label = historyDayLabel(row.startedAt, now, dateWords);
            const heading = i === 0 || historyDayLabel(rows[i - 1].startedAt, now, dateWords) !== label;
            const missed = row.direction === 'missed';
            return (
              <Fragment key={row.id}>
                {heading && <h2 className="sticky top-0 z-10 bg-background/95 px-2 pt-3 pb-1 text-xs font-semibold text-muted-foreground">{label}</h2>}
                <div
                  data-nav-item
                  data-testid="history-row"
                  className={clsx('[contain-intrinsic-size:auto_3.25rem] [content-visibility:auto] group flex items-center gap-3 rounded-lg px-2 py-2 hover:bg-accent/60', focused === i && 'bg-accent')}
                >
                  <DirectionIcon direction={row.direction} />
                  <button type="button" onClick={() => callBack(row)} className="min-w-0 flex-1 text-left">
                    <p className={clsx('truncate text-sm font-medium', missed && 'text-red-600 dark:text-red-400')}>{row.remoteName || row.remoteNumber}</p>
                    {row.remoteName && <p className="truncate text-xs text-muted-foreground">{row.remoteNumber}</p>}
                  </button>
                  <span className="text-xs text-muted-foreground tabular-nums">{historyDuration(row.durationSeconds)}</span>
                  {row.recordingPath && (
                    <button type="button" title={t('history.playRecording')} aria-label={t('history.playRecording')} onClick={() => void play(row)} className="rounded p-1 text-primary hover:bg-accent">
                      <Play className="size-4" />
                    </button>
                  )}
                  <span className="w-24 text-right text-xs text-muted-foreground tabular-nums">{historyRowTime(row.startedAt, now, dateWords)}</span>
                  <button
                    type="button"
                    aria-label={deleteText}
                    onClick={() => void remove(row)}
                    className="rounded p-1 text-muted-foreground opacity-0 group-hover:opacity-100 hover:text-red-600 focus:opacity-100"
                  >
                    <Trash2 className="size-4" />
                  </button>
                </div>
                {open?.id === row.id && (
                  <div className="px-2 pb-2">
                    <LazyWaveformPlayer url={open.url} autoplay onClose={closePlayer} />
                  </div>
                )}
              </Fragment>
            );
          })
        )}
      </div>
    </div>
  );
}

import { Fragment, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Download, Folder, Mic, Play, Square, Trash2 } from 'lucide-react';
import { SearchField } from '../../../components/shared/ListControls';
import { recordingsService } from '../api/recordingsService';
import { useSecurityStore } from '../../security/store/securityStore';
import { toast } from '../../../lib/toast';
import { reportFailure } from '../../../lib/failureToast';
import { Button } from '../../../components/shared/Button';
import { confirmDialog } from '../../../lib/dialogs';
import { EmptyState } from '../../../components/shared/EmptyState';
import { Skeleton } from '../../../components/shared/Skeleton';
import { LazyWaveformPlayer } from '../components/LazyWaveformPlayer';
import { audioUrl, releaseAudioUrl } from '../../../lib/download';
import { saveAndTell } from '../../../lib/savedFile';
import { fileSize, recordingTime } from '../../../lib/formats';
import type { RecordingEntry } from '../../../bridge/commands';
import { shownErrorText } from '../../../lib/coreTexts';


export function RecordingsScreen() {
  const { t } = useTranslation();
  const [recordings, setRecordings] = useState<RecordingEntry[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [search, setSearch] = useState('');
  const [openPath, setOpenPath] = useState<string | null>(null);
  // Playback URLs of every recording played during this visit.
  const urls = useRef(new Map<string, string>());
  const [, setUrlsVersion] = useState(0);

  useEffect(() => {
    const security = useSecurityStore.getState();
    if (security.pinEnabled && security.requireForHistory) security.lock();
    recordingsService
      .list()
      .then((list: RecordingEntry[]) => setRecordings(list))
      .catch(reportFailure('recordings: load failed'))
      .finally(() => setLoaded(true));
    const kept = urls.current;
    return () => {
      for (const url of kept.values()) releaseAudioUrl(url);
      kept.clear();
    };
  }, []);

  const shown = useMemo(() => {
    const q = search.trim().toLowerCase();
    return q === '' ? recordings : recordings.filter((r) => r.name.toLowerCase().includes(q));
  }, [recordings, search]);

  const play = async (r: RecordingEntry) => {
    if (openPath === r.path) {
      setOpenPath(null);
      return;
    }
    if (!urls.current.has(r.path)) {
      try {
        const bytes = await recordingsService.readBytes(r.path);
        urls.current.set(r.path, audioUrl(bytes, r.name, true));
        setUrlsVersion((v) => v + 1);
      } catch (e) {
        toast(t('errors.loadRecording', { defaultValue: 'Falha ao carregar: {{error}}', error: shownErrorText(e) }), 'error');
        return;
      }
    }
    setOpenPath(r.path);
  };

  const download = (r: RecordingEntry) =>
    saveAndTell('recordings: download failed', () =>
      recordingsService.saveCopy(r.path, r.name, t('recordings.downloadTitle', 'Salvar gravação')));

  const remove = async (r: RecordingEntry) => {
    if (!(await confirmDialog(t('recordings.deleteTitle', 'Excluir gravação'), t('recordings.deleteBody', { defaultValue: 'Apagar {{name}}?', name: r.name }))))
      return;
    try {
      await recordingsService.delete(r.path);
      setRecordings((list) => list.filter((x) => x.path !== r.path));
      setOpenPath((p) => (p === r.path ? null : p));
      toast(t('recordings.deletedToast', 'Gravação excluída'), 'success');
    } catch (e) {
      toast(t('errors.generic2', { defaultValue: 'Erro: {{error}}', error: shownErrorText(e) }), 'error');
    }
  };

  const showFolder = async () => {
    try {
      toast(await recordingsService.getDir(), 'info');
    } catch (e) {
      toast(t('errors.generic2', { defaultValue: 'Erro: {{error}}', error: shownErrorText(e) }), 'error');
    }
  };

  return (
    <div className="flex h-full min-h-0 flex-col gap-3 p-4" data-testid="recordings-screen">
      <div className="flex items-center gap-2">
        <SearchField className="flex-1" value={search} onChange={setSearch} placeholder={t('recordings.search', 'Buscar gravações...')} />
        <Button variant="outline" title={t('recordings.folderTooltip', 'Pasta de gravações')} onClick={() => void showFolder()}>
          <Folder className="size-4" />
          {t('recordings.folder', 'Pasta')}
        </Button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto" data-testid="recordings-list">
        {!loaded ? (
          <Skeleton rows={6} />
        ) : shown.length === 0 ? (
          search.trim() !== '' ? (
            <EmptyState title={t('recordings.emptySearch', 'Nenhuma gravação encontrada')} />
          ) : (
            <EmptyState illustration={<Mic className="size-8" />} title={t('recordings.empty', 'Nenhuma gravação ainda')} description={t('recordings.emptyHint', 'Grave chamadas usando o botão na tela de chamada ativa')} />
          )
        ) : (
          shown.map((r) => {
            const url = urls.current.get(r.path);
            return (
              <Fragment key={r.path}>
                <div className="[contain-intrinsic-size:auto_3.25rem] [content-visibility:auto] group flex items-center gap-3 rounded-lg px-2 py-2 hover:bg-accent/60" data-testid="recording-row">
                  <button
                    type="button"
                    aria-label={r.name}
                    onClick={() => void play(r)}
                    className="flex size-9 shrink-0 items-center justify-center rounded-full bg-primary/15 text-primary"
                  >
                    {openPath === r.path ? <Square className="size-4" /> : <Play className="size-4" />}
                  </button>
                  <div className="min-w-0 flex-1">
                    <p className="truncate text-sm font-medium">{r.name}</p>
                    <p className="text-xs text-muted-foreground">
                      {recordingTime(r.modifiedAt)} · {fileSize(r.sizeBytes)}
                    </p>
                  </div>
                  <button type="button" title={t('recordings.download', 'Baixar')} onClick={() => void download(r)} className="rounded p-1 opacity-0 group-hover:opacity-100 hover:bg-accent focus:opacity-100">
                    <Download className="size-4" />
                  </button>
                  <button type="button" title={t('recordings.delete', 'Excluir')} onClick={() => void remove(r)} className="rounded p-1 text-muted-foreground opacity-0 group-hover:opacity-100 hover:text-red-600 focus:opacity-100">
                    <Trash2 className="size-4" />
                  </button>
                </div>
                {openPath === r.path && url && (
                  <div className="px-2 pb-2">
                    <LazyWaveformPlayer url={url} fileName={r.name} autoplay onClose={() => setOpenPath(null)} onDownload={() => void download(r)} />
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

// The support view: the diagnostics bundle, the live RTP figures of the
// active call, and the SIP ladder.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Activity, Loader2, Package, Radio, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { cn } from '../../../lib/utils';
import {
  ALL_FILTERS, appendEntries, clockTime, countEndpoints, cseqText, destinationEndpoint, localEndpoint,
  passesFilters, remoteEndpoint, sourceEndpoint, traceColour, traceLabel,
  type KeptEntry, type TraceColour, type TraceEntry, type TraceFilters,
} from '../../../lib/sipTrace';
import { miscService } from '../api/miscService';
import { clearTraceBuffer, getStreamStats, getTraceBuffer, listenTrace } from '../../calls';
import { toastFailure } from '../../../lib/failureToast';
import { useCallStore } from '../../calls/store/callStore';
import { toast } from '../../../lib/toast';
import type { StreamStats } from '../../../bridge/commands';
import { ChipGroup, ChoiceRow, SectionHeading } from '../components/controls';
import { shownErrorText } from '../../../lib/coreTexts';

const STATS_MS = 1500;

// Full class names, so the style build keeps them. The text is a shade
// darker (lighter in the dark theme) than the tint, so that the small
// method and status stay readable on it.
const BADGE: Record<TraceColour, string> = {
  fuchsia: 'bg-fuchsia-500/15 text-fuchsia-800 border-fuchsia-500/40 dark:text-fuchsia-300',
  orange: 'bg-orange-500/15 text-orange-800 border-orange-500/40 dark:text-orange-300',
  red: 'bg-red-500/15 text-red-800 border-red-500/40 dark:text-red-300',
  amber: 'bg-amber-500/15 text-amber-800 border-amber-500/40 dark:text-amber-300',
  emerald: 'bg-emerald-500/15 text-emerald-800 border-emerald-500/40 dark:text-emerald-300',
  sky: 'bg-sky-500/15 text-sky-800 border-sky-500/40 dark:text-sky-300',
  blue: 'bg-blue-500/15 text-blue-800 border-blue-500/40 dark:text-blue-300',
  violet: 'bg-violet-500/15 text-violet-800 border-violet-500/40 dark:text-violet-300',
  zinc: 'bg-zinc-500/15 text-zinc-800 border-zinc-500/40 dark:text-zinc-300',
  teal: 'bg-teal-500/15 text-teal-800 border-teal-500/40 dark:text-teal-300',
  indigo: 'bg-indigo-500/15 text-indigo-800 border-indigo-500/40 dark:text-indigo-300',
};
const LINE: Record<TraceColour, string> = {
  fuchsia: 'bg-fuchsia-500', orange: 'bg-orange-500', red: 'bg-red-500', amber: 'bg-amber-500',
  emerald: 'bg-emerald-500', sky: 'bg-sky-500', blue: 'bg-blue-500', violet: 'bg-violet-500',
  zinc: 'bg-zinc-500', teal: 'bg-teal-500', indigo: 'bg-indigo-500',
};
const HEAD: Record<TraceColour, string> = {
  fuchsia: 'text-fuchsia-500', orange: 'text-orange-500', red: 'text-red-500', amber: 'text-amber-500',
  emerald: 'text-emerald-500', sky: 'text-sky-500', blue: 'text-blue-500', violet: 'text-violet-500',
  zinc: 'text-zinc-500', teal: 'text-teal-500', indigo: 'text-indigo-500',
};

function Badge({ e }: { e: TraceEntry }) {
  const cseq = cseqText(e);
  return (
    <span className={cn('inline-flex max-w-full min-w-0 items-baseline gap-1.5 whitespace-nowrap rounded border px-1.5 py-0.5 font-mono text-[11px] font-semibold', BADGE[traceColour(e)])}
      title={traceLabel(e)}>
      {/* Where the badge is cut, the CSeq goes first and the label stays whole. */}
      <span className="max-w-full shrink-0 truncate">{traceLabel(e)}</span>
      {cseq && <span className="min-w-0 truncate text-[9px] font-normal">{cseq}</span>}
    </span>
  );
}

function BundleSection() {
  const { t } = useTranslation();
  const [saving, setSaving] = useState(false);
  const busy = useRef(false);
  const save = async () => {
    if (busy.current) return;
    busy.current = true;
    setSaving(true);
    try {
      const defaultPath = await miscService.diagnosticsBundlePath();
      const path = await miscService.saveDialog({
        title: t('settings.diagnostics.bundle.dialogTitle'), defaultPath,
      });
      if (!path) return;
      const result = await miscService.saveDiagnosticsBundle(path);
      toast(t('settings.diagnostics.bundle.saved', { defaultValue: 'Pacote salvo: {{files}} arquivos, {{bytes}} KB', files: result.files, bytes: Math.round(result.bytes / 1024) }), 'success');
    } catch (error) {
      console.error('save diagnostic bundle failed', error);
      toast(t('settings.diagnostics.bundle.failed', { defaultValue: 'Falha ao gerar pacote: {{error}}', error: shownErrorText(error) }), 'error');
    } finally {
      busy.current = false;
      setSaving(false);
    }
  };
  return (
    <div className="flex items-start gap-3 rounded-lg border p-4">
      <Package className="mt-0.5 size-5 text-orange-500" aria-hidden />
      <div className="min-w-0 flex-1">
        <div className="text-sm font-medium">{t('settings.diagnostics.bundle.title', 'Pacote de diagnóstico')}</div>
        <p className="text-xs text-muted-foreground">{t('settings.diagnostics.bundle.description')}</p>
      </div>
      <button type="button" onClick={save} disabled={saving}
        className="flex items-center gap-1.5 rounded-md bg-primary px-3 py-1.5 text-sm font-medium text-primary-foreground disabled:opacity-50">
        {saving && <Loader2 className="size-3.5 animate-spin" aria-hidden />}
        {t('settings.diagnostics.bundle.save', 'Salvar pacote')}
      </button>
    </div>
  );
}

const grouped = new Intl.NumberFormat();
const ms = (us: number) => (us / 1000).toFixed(1);

function Tile({ label, value, hint, warn }: { label: string; value: string; hint?: string; warn?: boolean }) {
  return (
    <div className="rounded-lg border p-3">
      <div className="text-[10px] font-semibold tracking-wide text-muted-foreground uppercase">{label}</div>
      <div className={cn('mt-1 font-mono text-sm', warn && 'text-amber-500')}>{value}</div>
      {hint && <div className="text-[10px] text-muted-foreground">{hint}</div>}
    </div>
  );
}

function RtpSection() {
  const { t } = useTranslation();
  const call = useCallStore((s) => s.activeCall);
  const callId = call && call.state === 'active' ? call.id : null;
  const [stats, setStats] = useState<StreamStats | null>(null);

  useEffect(() => {
    setStats(null);
    if (!callId) return;
    let alive = true;
    const poll = () => {
      getStreamStats(callId).then((s) => alive && setStats(s), (e: unknown) => console.error('stream stats failed', e));
    };
    poll();
    const timer = setInterval(poll, STATS_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [callId]);

  if (!callId || !stats) {
    return (
      <div className="rounded-lg border border-dashed p-4 text-center text-xs text-muted-foreground">{t('settings.diagnostics.noActiveCall', 'Nenhuma chamada ativa — as estatísticas RTP aparecem durante uma chamada.')}</div>
    );
  }
  const meanMax = t('settings.diagnostics.meanMax');
  return (
    <div className="grid grid-cols-2 gap-2 lg:grid-cols-3" data-testid="rtp-tiles">
      <Tile label={t('settings.diagnostics.codec')} value={stats.codec ? `${stats.codec}/${stats.clockRate ?? '?'}` : '—'} />
      <Tile label={t('settings.diagnostics.rtt')} value={`${ms(stats.rttMeanUs)} / ${ms(stats.rttMaxUs)} ms`} hint={meanMax} />
      <Tile label={t('settings.diagnostics.rxJitter')} value={`${ms(stats.rxJitterMeanUs)} / ${ms(stats.rxJitterMaxUs)} ms`} hint={meanMax} />
      <Tile label={t('settings.diagnostics.rxPackets')} value={grouped.format(stats.rxPackets)} hint={`${grouped.format(stats.rxBytes)} B`} />
      <Tile label={t('settings.diagnostics.rxLoss')} value={String(stats.rxLoss)} warn={stats.rxLoss > 0}
        hint={`${t('settings.diagnostics.rxDiscard')}: ${stats.rxDiscard}`} />
      <Tile label={t('settings.diagnostics.txPackets')} value={grouped.format(stats.txPackets)} hint={`${grouped.format(stats.txBytes)} B`} />
    </div>
  );
}

/** The kept trace: the engine's buffer, then `sip:trace` events gathered into one update per frame. */
function useTrace(paused: boolean) {
  const [state, setState] = useState<{ kept: KeptEntry[]; nextSeq: number }>({ kept: [], nextSeq: 0 });
  const pending = useRef<TraceEntry[]>([]);
  const frame = useRef<number | null>(null);
  const pausedRef = useRef(paused);
  pausedRef.current = paused;

  useEffect(() => {
    let alive = true;
    const flush = () => {
      frame.current = null;
      const batch = pending.current;
      pending.current = [];
      if (alive && batch.length) setState((s) => appendEntries(s.kept, batch, s.nextSeq));
    };
    getTraceBuffer().then(
      (buffer) => alive && setState((s) => appendEntries([], [...buffer, ...s.kept], 0)),
      (e: unknown) => toastFailure('trace buffer fetch failed', e),
    );
    const stop = listenTrace((entry) => {
      if (pausedRef.current) return;
      pending.current.push(entry);
      if (frame.current === null) frame.current = requestAnimationFrame(flush);
    });
    return () => {
      alive = false;
      stop();
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    };
  }, []);

  const clear = () => {
    clearTraceBuffer().catch((e: unknown) => toastFailure('trace clear failed', e));
    pending.current = [];
    setState((s) => ({ kept: [], nextSeq: s.nextSeq }));
  };
  return { kept: state.kept, clear };
}

function SipSection() {
  const { t } = useTranslation();
  const [paused, setPaused] = useState(false);
  const [filters, setFilters] = useState<TraceFilters>(ALL_FILTERS);
  const [selectedSeq, setSelectedSeq] = useState<number | null>(null);
  const { kept, clear } = useTrace(paused);
  const { local, peers } = useMemo(() => countEndpoints(kept), [kept]);
  const shown = useMemo(() => kept.filter((e) => passesFilters(e, filters)), [kept, filters]);
  const selected = selectedSeq === null ? null : kept.find((e) => e.seq === selectedSeq) ?? null;
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!paused && listRef.current) listRef.current.scrollTop = listRef.current.scrollHeight;
  }, [shown.length, paused]);

  const all = t('settings.diagnostics.filter.all', 'Todos');
  const remoteHeader = filters.peer !== 'all' ? filters.peer : peers[0] ?? '—';
  return (
    <div>
      <div className="mb-2 flex flex-wrap items-center gap-2">
        <span className={cn('size-2 rounded-full', paused ? 'bg-zinc-400' : 'bg-emerald-500')} aria-hidden />
        <span className="text-sm font-medium">{t('settings.diagnostics.sipSection', 'Sinalização SIP')}</span>
        <span className="font-mono text-xs text-muted-foreground" data-testid="trace-count">{`${shown.length}/${kept.length}`}</span>
        <span className="flex-1" />
        {/* "Both directions" reads as the two it joins, so that it never stands as a second "Todos" beside the kinds'. */}
        <ChipGroup label={t('settings.diagnostics.filter.direction')} value={filters.direction} onChange={(direction) => setFilters((f) => ({ ...f, direction }))}
          options={[{ value: 'all', label: 'RX + TX' }, { value: 'rx', label: 'RX' }, { value: 'tx', label: 'TX' }]} />
        <ChipGroup label={t('settings.diagnostics.filter.kind')} value={filters.kind} onChange={(kind) => setFilters((f) => ({ ...f, kind }))} options={[
          { value: 'all', label: all },
          { value: 'request', label: t('settings.diagnostics.filter.request', 'Requisições') },
          { value: 'response', label: t('settings.diagnostics.filter.response', 'Respostas') },
        ]} />
        <button type="button" onClick={() => setPaused((p) => !p)} className="rounded-md border border-input px-2.5 py-1 text-xs hover:bg-accent">
          {paused ? t('settings.diagnostics.resume', 'Retomar') : t('settings.diagnostics.pause', 'Pausar')}
        </button>
        <button type="button" onClick={() => { clear(); setSelectedSeq(null); }} className="rounded-md border border-input px-2.5 py-1 text-xs hover:bg-accent">
          {t('settings.diagnostics.clear', 'Limpar')}
        </button>
      </div>
      {peers.length > 0 && (
        <ChoiceRow label={t('settings.diagnostics.remote', 'Remoto')} value={filters.peer} onChange={(peer) => setFilters((f) => ({ ...f, peer }))}
          options={[{ value: 'all', label: all }, ...peers.map((p) => ({ value: p, label: p }))]} />
      )}
      {/* The ladder needs its two side columns and room for a badge between them; where the
          message's panel leaves it less, the panel goes under the ladder instead of beside it. */}
      <div className="flex flex-wrap gap-3">
        <div className="min-w-0 flex-1 basis-[300px] rounded-lg border sm:basis-[440px]">
          <div className="grid grid-cols-[112px_minmax(0,1fr)_112px] sm:grid-cols-[180px_minmax(0,1fr)_180px] border-b px-3 py-1.5 text-[11px] text-muted-foreground">
            <span className="truncate">{t('settings.diagnostics.local', 'Local')}: <span className="font-mono">{local ?? '—'}</span></span>
            <span className="text-center">{t('settings.diagnostics.signalingFlow', 'Fluxo de sinalização')}</span>
            <span className="truncate text-right">{t('settings.diagnostics.remote', 'Remoto')}: <span className="font-mono">{remoteHeader}</span></span>
          </div>
          <div ref={listRef} className="max-h-[480px] min-h-[240px] overflow-y-auto" data-testid="trace-list">
            {shown.length === 0 ? (
              <div className="flex min-h-[240px] flex-col items-center justify-center gap-2 p-6 text-center text-xs text-muted-foreground">
                <Radio className="size-8 opacity-40" aria-hidden />
                {t('settings.diagnostics.empty', 'Nenhum pacote SIP ainda. Registre uma conta ou faça uma chamada.')}
              </div>
            ) : shown.map((e) => {
              const colour = traceColour(e);
              const mine = localEndpoint(e);
              return (
                <button type="button" key={e.seq} data-seq={e.seq} data-label={traceLabel(e)} aria-pressed={e.seq === selectedSeq}
                  onClick={() => setSelectedSeq((s) => (s === e.seq ? null : e.seq))}
                  className={cn('grid w-full grid-cols-[112px_minmax(0,1fr)_112px] sm:grid-cols-[180px_minmax(0,1fr)_180px] items-center px-3 py-1 text-left hover:bg-accent/60',
                    e.seq === selectedSeq && 'bg-accent')}>
                  <span className="font-mono text-[10px] leading-tight">
                    <span className="block">{clockTime(e.timestampMs)}</span>
                    <span className="block truncate text-muted-foreground">{mine === '?' ? local ?? '—' : mine}</span>
                  </span>
                  <span className="relative flex items-center justify-center px-2 py-2">
                    <span className={cn('absolute inset-x-2 top-1/2 h-px', LINE[colour])} aria-hidden />
                    <span className={cn('absolute top-1/2 -translate-y-1/2 text-[10px] leading-none', HEAD[colour], e.direction === 'tx' ? 'right-1' : 'left-1')} aria-hidden>
                      {e.direction === 'tx' ? '▶' : '◀'}
                    </span>
                    <span className="relative max-w-full min-w-0 bg-background px-1"><Badge e={e} /></span>
                  </span>
                  <span className="truncate text-right font-mono text-[10px] text-muted-foreground">
                    {e.transport ? `${e.transport} ` : ''}{remoteEndpoint(e)}
                  </span>
                </button>
              );
            })}
          </div>
        </div>
        {selected && (
          <aside className="flex max-h-[516px] min-w-0 flex-1 basis-[360px] flex-col rounded-lg border" aria-label="SIP">
            <div className="flex items-start justify-between gap-2 border-b p-3">
              <div className="min-w-0 space-y-1 text-xs">
                <div className="flex items-center gap-2"><Badge e={selected} /><span className="font-mono">{clockTime(selected.timestampMs)}</span></div>
                <div className="font-mono break-all">
                  {`${sourceEndpoint(selected)} → ${destinationEndpoint(selected)}`}{selected.transport ? ` · ${selected.transport}` : ''}
                </div>
                {selected.cseqNumber != null && <div className="font-mono">{`CSeq ${selected.cseqNumber} ${selected.cseqMethod ?? ''}`.trim()}</div>}
              </div>
              <button type="button" aria-label={t('common.close', 'Fechar')} onClick={() => setSelectedSeq(null)} className="rounded p-1 hover:bg-accent">
                <X className="size-4" aria-hidden />
              </button>
            </div>
            <pre className="min-h-0 flex-1 overflow-auto p-3 font-mono text-[11px] break-all whitespace-pre-wrap" data-testid="trace-raw">{selected.raw}</pre>
          </aside>
        )}
      </div>
    </div>
  );
}

export function DiagnosticsTab() {
  const { t } = useTranslation();
  return (
    <div>
      <BundleSection />
      <SectionHeading icon={Activity} title={t('settings.diagnostics.rtpSection', 'RTP ao vivo')} />
      <RtpSection />
      <SectionHeading title={t('settings.diagnostics.sipSection', 'Sinalização SIP')} />
      <SipSection />
    </div>
  );
}

// The call in the main window, drawn compact (CallScreen) or expanded
// (CallPanel): a call that rings here has a view of its own
// (RingingCallView); every other state, from the dialling to the held call,
// is drawn here. The two layouts differ in sizes, the order of the controls,
// and whether the panels exclude each other.
import {
  Captions,
  ChevronDown,
  Grid3x3,
  Mic,
  MicOff,
  Pause,
  PhoneForwarded,
  PhoneOff,
  Play,
  Users,
  Video,
  VideoOff,
  X,
  Circle,
  Square,
} from 'lucide-react';
import { useEffect, useState, type ComponentType } from 'react';
import { useTranslation } from 'react-i18next';
import { CallControlButton } from '../components/CallControlButton';
import { DialPad } from '../components/DialPad';
import { Avatar } from '../../../components/shared/Avatar';
import { Tooltip } from '../../../components/shared/Tooltip';
import { addConferenceParty, dropParty } from '../flows/conference';
import {
  cancelTransfer,
  completeTransfer,
  consultTransferTarget,
  hangUp,
  hangUpLeadingLeg,
  minimizeCall,
  pressKey,
  transferBlind,
  toggleHold,
  toggleMute,
  toggleRecording,
  toggleVideo,
} from '../flows/actions';
import { cn } from '../../../lib/utils';
import { toast } from '../../../lib/toast';
import { useCameraPath } from '../hooks/useCameraPath';
import { useAccountsStore } from '../../accounts/store/accountsStore';
import { useCallStore, type ConferenceParty, type UiCall } from '../store/callStore';
import { useFeature } from '../../provisioning/store/provisioningStore';
import { AudioLevelMeter } from './AudioLevelMeter';
import { CallInfoBlock } from './CallInfoBlock';
import { CallQualityBadge } from './CallQualityBadge';
import { CallStatsOverlay } from './CallStatsOverlay';
import { FailedCallView } from './FailedCallView';
import { callStateText, callTitle } from './presentation';
import { TranscriptionPanel } from './TranscriptionPanel';
import { useNow } from './usePoll';
import { WaitingCallBanner } from './WaitingCallBanner';
import { CallIdentity, HangUpRow, RoundButton, type Variant } from './callParts';
import { RingingCallView } from './RingingCallView';
import { shownErrorText } from '../../../lib/coreTexts';
import { overlayOpenAt } from '../../../lib/overlays';
import { isTypingTarget } from '../../../lib/shortcuts';

type Panel = 'keypad' | 'transfer' | 'conference';

const INFO_COLUMN_MIN_WIDTH = 1280;

function useWideWindow(): boolean {
  const [wide, setWide] = useState(() => window.innerWidth >= INFO_COLUMN_MIN_WIDTH);
  useEffect(() => {
    const onResize = () => setWide(window.innerWidth >= INFO_COLUMN_MIN_WIDTH);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return wide;
}

function KeypadPanel({ call, compact, onClose }: { call: UiCall; compact: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const [digits, setDigits] = useState('');
  return (
    <div className="flex w-full max-w-xs flex-col gap-2" data-panel="keypad">
      <div className="flex items-center justify-between">
        <span className="min-h-6 font-mono text-lg tracking-[0.3em]" data-dtmf-display>
          {digits}
        </span>
        <button type="button" aria-label={t('common.close')} onClick={onClose} className="rounded p-1 hover:bg-accent">
          <X className="size-4" />
        </button>
      </div>
      <DialPad
        compact={compact}
        onDigit={(key) => {
          setDigits((d) => d + key);
          void pressKey(call, key);
        }}
      />
    </div>
  );
}

function TransferPanel({ call, variant, onClose }: { call: UiCall; variant: Variant; onClose: () => void }) {
  const { t } = useTranslation();
  const [mode, setMode] = useState<'blind' | 'attended'>('blind');
  const [target, setTarget] = useState('');
  const [sending, setSending] = useState(false);
  const trimmed = target.trim();
  // The panel closes once the core has taken the transfer; after a refusal
  // it stays with the typed target, to be corrected rather than typed again.
  const confirm = async () => {
    if (!trimmed || sending) return;
    let taken: boolean;
    setSending(true);
    if (mode === 'blind') {
      taken = await transferBlind(call.id, trimmed);
    } else {
      taken = await consultTransferTarget(trimmed);
    }
    setSending(false);
    if (!taken) return;
    setTarget('');
    onClose();
  };
  return (
    <div className="flex w-full max-w-sm flex-col gap-2" data-panel="transfer">
      <div className="flex rounded-lg bg-muted p-0.5 text-xs" role="radiogroup">
        {(['blind', 'attended'] as const).map((m) => (
          <button
            key={m}
            type="button"
            role="radio"
            aria-checked={mode === m}
            onClick={() => setMode(m)}
            className={cn('flex-1 rounded-md px-2 py-1', mode === m && 'bg-background font-medium shadow-sm')}
          >
            {t(`call.transfer.${m}`)}
          </button>
        ))}
      </div>
      <div className="flex gap-2">
        <input
          autoFocus
          value={target}
          onChange={(e) => setTarget(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void confirm();
            else if (e.key === 'Escape') {
              e.stopPropagation();
              onClose();
            }
          }}
          placeholder={t(variant === 'compact' ? 'dialpad.transferPlaceholder' : 'dialpad.transferTo')}
          className="min-w-0 flex-1 rounded-md border bg-background px-3 py-1.5 text-sm"
        />
        <button
          type="button"
          aria-label={t('dialpad.transfer')}
          disabled={!trimmed || sending}
          onClick={() => void confirm()}
          className="rounded-md bg-primary px-3 text-primary-foreground disabled:opacity-40"
        >
          <PhoneForwarded className="size-4" />
        </button>
        <button type="button" aria-label={t('common.close')} onClick={onClose} className="rounded-md border px-2">
          <X className="size-4" />
        </button>
      </div>
    </div>
  );
}

function ConferenceInput({ variant, onClose }: { variant: Variant; onClose: () => void }) {
  const { t } = useTranslation();
  const [target, setTarget] = useState('');
  const run = () => {
    const trimmed = target.trim();
    if (!trimmed) return;
    void addConferenceParty(trimmed);
    setTarget('');
    onClose();
  };
  const compact = variant === 'compact';
  return (
    <div className="flex w-full max-w-sm gap-2" data-panel="conference">
      <input
        autoFocus
        value={target}
        onChange={(e) => setTarget(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') run();
          else if (e.key === 'Escape' && !compact) {
            e.stopPropagation();
            onClose();
          }
        }}
        placeholder={t(compact ? 'dialpad.conferencePlaceholder' : 'dialpad.conferenceAdd')}
        className="min-w-0 flex-1 rounded-md border bg-background px-3 py-1.5 text-sm"
      />
      {compact && (
        <>
          <button
            type="button"
            aria-label={t('dialpad.conference')}
            disabled={!target.trim()}
            onClick={run}
            className="rounded-md bg-primary px-3 text-primary-foreground disabled:opacity-40"
          >
            <Users className="size-4" />
          </button>
          <button type="button" aria-label={t('common.close')} onClick={onClose} className="rounded-md border px-2">
            <X className="size-4" />
          </button>
        </>
      )}
    </div>
  );
}

function ConsultationBox({ call }: { call: UiCall }) {
  const { t } = useTranslation();
  return (
    <div className="flex w-full max-w-sm flex-col gap-2 rounded-xl border bg-card p-3 text-sm" data-consultation>
      <span className="text-muted-foreground">{t('call.transfer.consulting')}</span>
      <div className="flex gap-2">
        <button
          type="button"
          onClick={() => void cancelTransfer()}
          className="flex-1 rounded-md border px-2 py-1.5"
        >
          {t('call.transfer.cancelConsultation')}
        </button>
        <button
          type="button"
          disabled={call.state !== 'active'}
          onClick={() => void completeTransfer()}
          className="flex-1 rounded-md bg-primary px-2 py-1.5 text-primary-foreground disabled:opacity-40"
        >
          {t('call.transfer.complete')}
        </button>
      </div>
    </div>
  );
}

// Every leg of a conference, the leading call first; each can be dropped.
function ConferenceList({ call }: { call: UiCall }) {
  const now = useNow();
  const { t } = useTranslation();
  const legs: Array<UiCall | ConferenceParty> = [call, ...(call.parties ?? [])];
  return (
    <div className="flex w-full max-w-sm flex-col gap-1 rounded-xl border bg-card p-2 text-sm" data-conference>
      <span className="px-1 text-xs font-medium text-muted-foreground">{t('call.conference.title')}</span>
      {legs.map((leg) => {
        const name = callTitle(leg);
        const since = 'startedAt' in leg ? leg.startedAt : (leg.answeredAt ?? now);
        const shownState = callStateText(t, { state: leg.state, startedAt: since }, now);
        return (
          <div key={leg.id} className="flex items-center gap-2 rounded-md px-1 py-1" data-party={leg.id}>
            <Avatar name={name} size="sm" />
            <div className="min-w-0 flex-1">
              <div className="truncate font-medium">{name}</div>
              {leg.remoteName && <div className="truncate text-xs text-muted-foreground">{leg.remoteNumber}</div>}
            </div>
            <span className="shrink-0 text-xs text-muted-foreground tabular-nums" data-party-state={leg.state}>
              {shownState}
            </span>
            <Tooltip content={t('call.conference.drop')}>
              <button
                type="button"
                aria-label={`${t('call.conference.drop')}: ${name}`}
                onClick={() => void (leg.id === call.id ? hangUpLeadingLeg(call.id) : dropParty(leg.id))}
                className="shrink-0 rounded-md p-1.5 text-destructive hover:bg-destructive/10"
              >
                <PhoneOff className="size-4" />
              </button>
            </Tooltip>
          </div>
        );
      })}
    </div>
  );
}

interface Control {
  id: string;
  icon: ComponentType<{ className?: string }>;
  label: string;
  onClick: () => void;
  active?: boolean;
  disabled?: boolean;
  title?: string;
}

function ActiveCallView({ call, variant, cameraPath }: { call: UiCall; variant: Variant; cameraPath: boolean }) {
  const { t } = useTranslation();
  const waiting = useCallStore((s) => s.waitingCall !== null);
  const transferContext = useCallStore((s) => s.transferContext);
  const features = {
    transfer: useFeature('transfer'),
    recording: useFeature('recording'),
    conference: useFeature('conference'),
    video: useFeature('video'),
    transcription: useFeature('transcription'),
  };
  const [open, setOpen] = useState<Record<Panel, boolean>>({ keypad: false, transfer: false, conference: false });
  const [video, setVideo] = useState(false);
  const [transcribing, setTranscribing] = useState(false);
  const [statsOpen, setStatsOpen] = useState(false);
  const panelOpen = open.keypad || open.transfer || open.conference;
  // Escape closes the open panels as it closes an overlay, and ends the call
  // only with none open: heard on the document, before the window's
  // shortcuts, and left alone while an overlay above takes the key. A
  // panel's field answers Escape its own way.
  useEffect(() => {
    if (!panelOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || overlayOpenAt(event) || isTypingTarget(event.target)) return;
      event.preventDefault();
      setOpen({ keypad: false, transfer: false, conference: false });
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [panelOpen]);

  const expanded = variant === 'expanded';
  const live = call.state === 'active' || call.state === 'held';
  const consulting = transferContext !== null && transferContext.consultationCallId === call.id;
  const transferBlocked = waiting && transferContext === null;

  const toggle = (panel: Panel) =>
    setOpen((o) =>
      expanded
        ? { keypad: false, transfer: false, conference: false, [panel]: !o[panel] }
        : { ...o, [panel]: !o[panel] },
    );
  const close = (panel: Panel) => setOpen((o) => ({ ...o, [panel]: false }));

  const controls: Control[] = [
    {
      id: 'mute',
      icon: call.muted ? MicOff : Mic,
      label: t(call.muted ? 'dialpad.unmute' : 'dialpad.mute'),
      active: call.muted,
      onClick: () => void toggleMute(call),
    },
    {
      id: 'hold',
      icon: call.state === 'held' ? Play : Pause,
      label: t(call.state === 'held' ? 'dialpad.resume' : 'dialpad.hold'),
      active: call.state === 'held',
      onClick: () => void toggleHold(call),
    },
    { id: 'keypad', icon: Grid3x3, label: t('dialpad.dtmf'), active: open.keypad, onClick: () => toggle('keypad') },
  ];
  if (features.transfer)
    controls.push({
      id: 'transfer',
      icon: PhoneForwarded,
      label: t('dialpad.transfer'),
      active: open.transfer,
      disabled: transferBlocked,
      title: transferBlocked ? t('call.transfer.blockedWaiting') : undefined,
      onClick: () => toggle('transfer'),
    });
  const record: Control | null = features.recording
    ? {
        id: 'record',
        icon: call.recording ? Square : Circle,
        label: t(call.recording ? 'dialpad.stopRecord' : 'dialpad.record'),
        active: call.recording === true,
        onClick: () => void toggleRecording(call),
      }
    : null;
  const conference: Control | null = features.conference
    ? { id: 'conference', icon: Users, label: t('dialpad.conference'), active: open.conference, onClick: () => toggle('conference') }
    : null;
  const ordered = expanded ? [conference, record] : [record, conference];
  for (const c of ordered) if (c) controls.push(c);
  if (features.video && cameraPath)
    controls.push({
      id: 'video',
      icon: video ? VideoOff : Video,
      label: t(video ? 'dialpad.noVideo' : 'dialpad.video'),
      active: video,
      onClick: () =>
        void toggleVideo(call, video).then(setVideo, (e: unknown) => {
          console.warn('video toggle refused', e);
          toast(t('dialpad.videoFailed', { error: shownErrorText(e) }), 'error');
        }),
    });
  if (features.transcription)
    controls.push({
      id: 'transcription',
      icon: Captions,
      label: t(transcribing ? 'call.transcription.stop' : 'call.transcription.start'),
      active: transcribing,
      onClick: () => setTranscribing((v) => !v),
    });

  // With a panel open the avatar and the name shrink into one line, so that
  // the whole keypad, who is on the line and every control fit in view; only
  // the panels scroll where even that does not.
  const crowded = panelOpen;
  const conferencing = (call.parties?.length ?? 0) > 0;
  const identity = <CallIdentity call={call} variant={variant} crowded={crowded} />;
  const controlGrid = (
    <div
      className={cn('shrink-0', expanded ? 'flex flex-wrap justify-center gap-4' : crowded ? 'grid grid-cols-3 gap-x-6 gap-y-1' : 'grid grid-cols-3 gap-x-6 gap-y-3')}
      data-controls
    >
      {controls.map((c) => {
        const button = (
          <div key={c.id} data-control={c.id} className={cn(c.disabled && 'pointer-events-auto opacity-50')}>
            <CallControlButton
              icon={c.icon}
              label={c.label}
              active={c.active}
              title={c.title}
              onClick={c.disabled ? undefined : c.onClick}
            />
          </div>
        );
        return c.title ? (
          <Tooltip key={c.id} content={c.title}>
            {button}
          </Tooltip>
        ) : (
          button
        );
      })}
    </div>
  );
  const panels = (
    <>
      {consulting && <ConsultationBox call={call} />}
      {conferencing && <ConferenceList call={call} />}
      {open.keypad && <KeypadPanel call={call} compact={crowded} onClose={() => close('keypad')} />}
      {open.transfer && <TransferPanel call={call} variant={variant} onClose={() => close('transfer')} />}
      {open.conference && <ConferenceInput variant={variant} onClose={() => close('conference')} />}
      {transcribing && features.transcription && (
        <TranscriptionPanel callActive={live} callId={call.id} remoteName={call.remoteName} remoteNumber={call.remoteNumber} />
      )}
    </>
  );
  const meter = live && (
    <AudioLevelMeter
      callId={call.id}
      active={call.state === 'active'}
      className={cn('shrink-0', expanded ? 'h-16 max-w-md' : crowded ? 'h-8 max-w-xs' : 'h-14 max-w-xs')}
    />
  );
  // In both layouts the panels between who is on the line and the controls
  // scroll, so that an open keypad never pushes the controls out of view;
  // expanded, the whole column scrolls too where even that does not fit.
  const body = expanded ? (
    <div className="flex min-h-0 w-full flex-1 flex-col items-center gap-5 overflow-y-auto px-8 pt-8">
      {identity}
      {meter}
      <div className="flex min-h-0 w-full flex-col items-center gap-5 overflow-y-auto" data-call-scroll>
        {panels}
      </div>
      {controlGrid}
    </div>
  ) : (
    <div className={cn('flex min-h-0 w-full flex-1 flex-col items-center', crowded ? 'gap-2 px-3 pt-3' : 'gap-3 px-4 pt-4')}>
      {identity}
      {meter}
      <div className="flex min-h-0 w-full flex-col items-center gap-2 overflow-y-auto" data-call-scroll>
        {panels}
      </div>
      {controlGrid}
    </div>
  );
  return (
    <div className="relative flex min-h-0 flex-1 flex-col items-center" data-call-state={call.state}>
      <div className="absolute top-3 right-3 z-10 flex items-center gap-1">
        <CallQualityBadge callId={call.id} active={live} compact={!expanded} onClick={() => setStatsOpen(true)} />
        <Tooltip content={t('call.minimize')}>
          <button
            type="button"
            aria-label={t('call.minimize')}
            onClick={() => minimizeCall(true)}
            className="rounded-md p-1.5 hover:bg-accent"
          >
            <ChevronDown className="size-4" />
          </button>
        </Tooltip>
      </div>
      {body}
      <HangUpRow crowded={crowded}>
        <RoundButton
          label={t('call.hangupTitle')}
          tooltip={expanded ? t('call.hangupTitle') : undefined}
          className={cn('bg-destructive', crowded && 'size-14')}
          onClick={() => void hangUp(call.id)}
        >
          <PhoneOff className="size-6" />
        </RoundButton>
      </HangUpRow>
      <CallStatsOverlay callId={call.id} mayPoll={live} open={statsOpen} onClose={() => setStatsOpen(false)} />
    </div>
  );
}

export function CallView({ variant }: { variant: Variant }) {
  const call = useCallStore((s) => s.activeCall);
  const accounts = useAccountsStore((s) => s.accounts);
  const defaultAccountId = useAccountsStore((s) => s.defaultAccountId);
  const wide = useWideWindow();
  // Asked while the call still rings, so that the video control is there
  // as soon as it is answered.
  const cameraPath = useCameraPath(useFeature('video'));
  if (!call) return <FailedCallView variant={variant} />;
  const expanded = variant === 'expanded';
  const main =
    call.state === 'incoming' ? (
      <RingingCallView call={call} variant={variant} />
    ) : (
      <ActiveCallView call={call} variant={variant} cameraPath={cameraPath} />
    );

  return (
    <div className="flex h-full min-h-0 flex-col" data-view={expanded ? 'call-panel' : 'call-screen'}>
      <WaitingCallBanner />
      {expanded ? (
        <div className="flex min-h-0 flex-1">
          {main}
          {wide && <CallInfoBlock call={call} accounts={accounts} defaultAccountId={defaultAccountId} />}
        </div>
      ) : (
        main
      )}
    </div>
  );
}

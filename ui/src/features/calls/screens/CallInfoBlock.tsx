import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { AccountRecord } from '../../../bridge/commands';
import * as sip from '../api/sipCommands';
import type { UiCall } from '../store/callStore';
import { CallDuration, CallStateText } from './CallClock';
import { usePoll } from './usePoll';

export function codecText(info: { codec: string | null; clockRate: number | null } | null): string {
  if (!info?.codec) return '—';
  return info.clockRate ? `${info.codec} ${Math.round(info.clockRate / 1000)} kHz` : info.codec;
}

type Translate = (key: string) => string;

/** The media encryption the call's account asks the engine for. */
export function encryptionText(t: Translate, srtpMode: string | undefined): string {
  if (srtpMode === 'optional') return t('call.encryptionSrtpOptional');
  if (srtpMode === 'mandatory') return `${t('settings.accounts.srtp')} ${t('settings.network.srtpMandatory')}`;
  if (srtpMode === 'disabled') return t('settings.network.srtpDisabled');
  return '—';
}

export function CallInfoBlock({
  call,
  accounts,
  defaultAccountId,
}: {
  call: UiCall;
  accounts: AccountRecord[];
  defaultAccountId: string | null;
}) {
  const { t } = useTranslation();
  const info = usePoll(call.state === 'active', 3000, () => sip.getCallInfo(call.id), call.id);
  const account = accounts.find((a) => a.id === defaultAccountId);
  const rows: Array<[string, ReactNode]> = [[t('call.infoStatus'), <CallStateText key="status" call={call} align="end" />]];
  if (call.state === 'active') rows.push([t('call.infoDuration'), <CallDuration key="duration" call={call} />]);
  rows.push([t('call.infoCodec'), codecText(info)]);
  rows.push([t('call.infoTransport'), account?.transport.toUpperCase() ?? '—']);
  rows.push([t('call.infoEncryption'), encryptionText(t, account?.srtpMode)]);
  rows.push([t('call.infoMicrophone'), call.muted ? t('call.micMuted') : t('call.micActive')]);
  if (call.recording) rows.push([t('call.infoRecording'), t('call.recordingInProgress')]);
  return (
    <aside className="flex w-[280px] shrink-0 flex-col border-l p-5" data-call-info>
      <h2 className="mb-4 text-xs font-semibold tracking-wide text-muted-foreground uppercase">{t('call.info')}</h2>
      <dl className="flex flex-col gap-3 text-sm">
        {rows.map(([label, value]) => (
          <div key={label} className="flex justify-between gap-3">
            <dt className="text-muted-foreground">{label}</dt>
            <dd className="font-medium tabular-nums">{value}</dd>
          </div>
        ))}
      </dl>
      <p className="mt-auto pt-6 text-[11px] text-muted-foreground">
        <kbd className="rounded border px-1">⌘M</kbd> mudo · <kbd className="rounded border px-1">⌘H</kbd> hold ·{' '}
        <kbd className="rounded border px-1">Esc</kbd> desligar
      </p>
    </aside>
  );
}

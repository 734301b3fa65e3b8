// The audio tab: engine devices, the ring device, the tests, levels,
// processing switches and the codec order.
import { useEffect, useState } from 'react';
import { Mic, SlidersHorizontal, Volume2, Waves, ListOrdered, FlaskConical } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { codecPriorities, engineCodecList, type CodecRow } from '../../../lib/codecList';
import { mediaService } from '../../calls';
import { toastFailure } from '../../../lib/failureToast';
import { resolveAudioDevice, canServe, type AudioDevice, type AudioDirection } from '../../../lib/audioDevices';
import { useSetting } from '../hooks/useSetting';
import { writeSetting } from '../api/settings';
import { soundPlayer } from '../../../sounds/soundPlayer';
import { toast } from '../../../lib/toast';
import { ManagedBadge, ChoiceRow, OrderedList, SectionHeading, ShortInputRow, SwitchRow } from '../components/controls';
import { AudioTest } from './AudioTest';
import { shownErrorText } from '../../../lib/coreTexts';

const DIGITS = /^\d+$/;

function useRingOutputs(): MediaDeviceInfo[] {
  const [outputs, setOutputs] = useState<MediaDeviceInfo[]>([]);
  useEffect(() => {
    const md = navigator.mediaDevices;
    if (!md?.enumerateDevices) return;
    let alive = true;
    const list = () => {
      md.enumerateDevices().then(
        (all) => alive && setOutputs(all.filter((d) => d.kind === 'audiooutput' && d.deviceId !== '' && d.deviceId !== 'default')),
        () => alive && setOutputs([]),
      );
    };
    list();
    md.addEventListener?.('devicechange', list);
    return () => {
      alive = false;
      md.removeEventListener?.('devicechange', list);
    };
  }, []);
  return outputs;
}

function Slider({ label, value, onChange, locked }: { label: string; value: number; onChange: (v: number) => void; locked: boolean }) {
  return (
    <label className="flex items-center gap-3 py-2 text-sm">
      <span className="flex w-28 flex-wrap items-center gap-1">{label}{locked && <ManagedBadge />}</span>
      <input type="range" min={0} max={100} value={value} aria-label={label} disabled={locked} onChange={(e) => onChange(Number(e.target.value))}
        className="flex-1 accent-primary disabled:opacity-50" />
      <span className="w-12 text-right font-mono text-xs">{`${value}%`}</span>
    </label>
  );
}

export function AudioTab() {
  const { t } = useTranslation();
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  const [input, setInput, inputManaged] = useSetting('audio.input');
  const [output, setOutput, outputManaged] = useSetting('audio.output');
  const [ring, setRing, ringManaged] = useSetting('audio.ring');
  const [micVol, setMicVol, micVolManaged] = useSetting('audio.micVol');
  const [spkVol, setSpkVol, spkVolManaged] = useSetting('audio.spkVol');
  const [ec, setEc, ecManaged] = useSetting('audio.ec');
  const [ecTail, setEcTail, ecTailManaged] = useSetting('audio.ecTail');
  const [nr, setNr, nrManaged] = useSetting('audio.nr');
  const [vad, setVad, vadManaged] = useSetting('audio.vad');
  const [aec, setAec, aecManaged] = useSetting('audio.aec');
  const [codecsValue, setCodecs, codecsManaged] = useSetting('audio.codecs2');
  // Only what the engine has is listed; null until it has answered.
  const [engineCodecs, setEngineCodecs] = useState<string[] | null>(null);
  const codecs = engineCodecs ? engineCodecList(codecsValue, engineCodecs) : [];
  const ringOutputs = useRingOutputs();

  useEffect(() => {
    let alive = true;
    mediaService.codecs().then((ids) => alive && setEngineCodecs(ids), (e: unknown) => {
      toastFailure('audio codecs failed', e);
      if (alive) setEngineCodecs([]);
    });
    mediaService.devices().then((list) => alive && setDevices(list), (e: unknown) => toastFailure('audio devices failed', e));
    if (DIGITS.test(ring.trim())) setRing('default');
    return () => {
      alive = false;
    };
    // Runs once per opening of the tab.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const options = (direction: AudioDirection, stored: string) => {
    const list = [
      { value: 'default', label: t('settings.audio.default', 'Padrão') },
      ...devices.filter((d) => canServe(d, direction)).map((d) => ({ value: d.name, label: d.name })),
    ];
    if (resolveAudioDevice(stored, direction, devices).kind === 'missing' && !list.some((o) => o.value === stored)) {
      list.push({ value: stored, label: `${stored} — ${t('settings.audio.unavailable', 'indisponível')}` });
    }
    return list;
  };

  const choose = async (direction: AudioDirection, next: string) => {
    const previous = direction === 'input' ? input : output;
    const store = direction === 'input' ? setInput : setOutput;
    if (resolveAudioDevice(next, direction, devices).kind !== 'resolved') {
      store(next);
      return;
    }
    try {
      // The core opens the device the write names and answers how it went.
      const applied = await writeSetting(direction === 'input' ? 'audio.input' : 'audio.output', next);
      // No answer: the stack is down, the choice is stored and opens with
      // the next start, so nothing failed and nothing is written back.
      if (applied == null) return;
      const choice = applied.find((c) => c.direction === direction);
      if (choice?.state !== 'resolved') throw new Error(next);
      toast(t('settings.audio.deviceApplied'), 'success');
    } catch (error) {
      store(previous);
      toast(t('settings.audio.deviceFailed', { error: shownErrorText(error) }), 'error');
    }
  };

  const chooseRing = async (next: string) => {
    const previous = ring;
    setRing(next);
    try {
      await soundPlayer.setRingOutputDevice(next);
    } catch (error) {
      setRing(previous);
      toast(t('settings.audio.deviceFailed', { error: shownErrorText(error) }), 'error');
    }
  };

  const level = (which: 'mic' | 'speaker', v: number) => {
    mediaService.setLevel(which, v).catch((e: unknown) => toastFailure('audio level failed', e));
  };

  const reorder = (rows: CodecRow[]) => {
    setCodecs(rows);
    for (const p of codecPriorities(rows))
      mediaService.setCodecPriority(p.codecId, p.priority).catch((e: unknown) => toastFailure('codec order failed', e));
  };

  return (
    <div>
      <SectionHeading icon={Mic} title={t('settings.audio.devices')} />
      <ChoiceRow label={t('settings.audio.microphone', 'Microfone')} value={input} disabled={inputManaged} badge={inputManaged ? <ManagedBadge /> : undefined} options={options('input', input)} onChange={(v) => void choose('input', v)} />
      <ChoiceRow label={t('settings.audio.speaker', 'Alto-falante')} value={output} disabled={outputManaged} badge={outputManaged ? <ManagedBadge /> : undefined} options={options('output', output)} onChange={(v) => void choose('output', v)} />
      <ChoiceRow label={t('settings.audio.ringtone')} value={ring} disabled={ringManaged} badge={ringManaged ? <ManagedBadge /> : undefined} onChange={(v) => void chooseRing(v)} options={[
        { value: 'default', label: t('settings.audio.default', 'Padrão') },
        ...ringOutputs.map((d) => ({ value: d.deviceId, label: d.label || t('settings.audio.unnamedDevice') })),
      ]} />

      <SectionHeading icon={FlaskConical} title={t('settings.audio.test')} />
      <AudioTest />

      <SectionHeading icon={Volume2} title={t('settings.audio.volume')} />
      <Slider label={t('settings.audio.microphone', 'Microfone')} value={Number(micVol) || 0} locked={micVolManaged} onChange={(v) => { setMicVol(v); level('mic', v); }} />
      <Slider label={t('settings.audio.speakerShort')} value={Number(spkVol) || 0} locked={spkVolManaged} onChange={(v) => { setSpkVol(v); level('speaker', v); }} />

      <SectionHeading icon={SlidersHorizontal} title={t('settings.audio.processing')} />
      <SwitchRow label={t('settings.audio.echoCancellation')} checked={ec} locked={ecManaged} onChange={setEc} />
      {ec && <ShortInputRow label={t('settings.audio.ecTailLength')} value={ecTail} disabled={ecTailManaged} badge={ecTailManaged ? <ManagedBadge /> : undefined} onChange={setEcTail} />}
      <SwitchRow label={t('settings.audio.noiseReduction')} checked={nr} locked={nrManaged} onChange={setNr} />
      <SwitchRow label={t('settings.audio.vad')} checked={vad} locked={vadManaged} onChange={setVad} />
      <SwitchRow label={t('settings.audio.aec')} checked={aec} locked={aecManaged} onChange={setAec} />

      <SectionHeading icon={ListOrdered} title={t('settings.audio.codecs')} />
      <p className="mb-2 text-xs text-muted-foreground"><Waves className="mr-1 inline size-3" aria-hidden />{t('settings.audio.codecsHint')}</p>
      <OrderedList rows={codecs} locked={codecsManaged} onChange={reorder} />
    </div>
  );
}

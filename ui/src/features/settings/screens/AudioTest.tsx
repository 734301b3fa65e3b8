// The microphone meter and the test tone, on the web view's own default devices.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { cn } from '../../../lib/utils';
import { toastFailure } from '../../../lib/failureToast';

const SEGMENTS = 24;

/** The level of one analyser frame: 2.5 times the RMS of the 8-bit samples around 128, at most 1. */
export function levelOf(samples: Uint8Array): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (const s of samples) {
    const v = (s - 128) / 128;
    sum += v * v;
  }
  return Math.min(1, 2.5 * Math.sqrt(sum / samples.length));
}

function segmentClass(index: number, lit: boolean): string {
  const colour = index >= 18 ? 'bg-red-500' : index >= 12 ? 'bg-amber-500' : 'bg-emerald-500';
  return lit ? colour : 'bg-muted';
}

export function AudioTest() {
  const { t } = useTranslation();
  const [micOn, setMicOn] = useState(false);
  const [level, setLevel] = useState(0);
  const [toneOn, setToneOn] = useState(false);
  const mic = useRef<{ stream: MediaStream; ctx: AudioContext; frame: number } | null>(null);
  const tone = useRef<{ ctx: AudioContext; osc: OscillatorNode; gain: GainNode; timer: ReturnType<typeof setTimeout> } | null>(null);

  const stopMic = () => {
    const m = mic.current;
    mic.current = null;
    if (m) {
      cancelAnimationFrame(m.frame);
      m.stream.getTracks().forEach((track) => track.stop());
      // The test is over either way: a context that does not close is let go.
      void m.ctx.close().catch(() => undefined);
    }
    setLevel(0);
    setMicOn(false);
  };

  const startMic = async () => {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({
        audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
      });
      const ctx = new AudioContext();
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 1024;
      analyser.smoothingTimeConstant = 0.7;
      ctx.createMediaStreamSource(stream).connect(analyser);
      const samples = new Uint8Array(analyser.fftSize);
      const tick = () => {
        analyser.getByteTimeDomainData(samples);
        setLevel(levelOf(samples));
        if (mic.current) mic.current.frame = requestAnimationFrame(tick);
      };
      mic.current = { stream, ctx, frame: requestAnimationFrame(tick) };
      setMicOn(true);
    } catch (error) {
      toastFailure('mic start failed', error);
    }
  };

  const stopTone = () => {
    const tn = tone.current;
    tone.current = null;
    setToneOn(false);
    if (!tn) return;
    clearTimeout(tn.timer);
    tn.gain.gain.exponentialRampToValueAtTime(0.001, tn.ctx.currentTime + 0.05);
    setTimeout(() => {
      try {
        tn.osc.stop();
        tn.osc.disconnect();
      } catch { /* already stopped */ }
      // The test is over either way: a context that does not close is let go.
      void tn.ctx.close().catch(() => undefined);
    }, 60);
  };

  const startTone = () => {
    try {
      const ctx = new AudioContext();
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.value = 440;
      gain.gain.value = 0.2;
      osc.connect(gain).connect(ctx.destination);
      osc.start();
      tone.current = { ctx, osc, gain, timer: setTimeout(stopTone, 1500) };
      setToneOn(true);
    } catch (error) {
      toastFailure('speaker test failed', error);
    }
  };

  // Leaving the tab ends both tests.
  useEffect(() => () => {
    stopMic();
    stopTone();
  }, []);

  const lit = Math.round(level * SEGMENTS);
  const btn = 'rounded-md border border-input px-3 py-1 text-xs hover:bg-accent';
  return (
    <div className="space-y-3">
      <div className="flex items-center gap-3">
        <span className="w-40 text-sm">{t('settings.audio.testMic')}</span>
        <button type="button" className={btn} onClick={() => (micOn ? stopMic() : void startMic())}>
          {micOn ? t('settings.audio.testStop') : t('settings.audio.testStart')}
        </button>
        <div className="flex flex-1 gap-0.5" role="meter" aria-label={t('a11y.level')} aria-valuemin={0} aria-valuemax={SEGMENTS} aria-valuenow={lit} data-lit={lit}>
          {Array.from({ length: SEGMENTS }, (_, i) => (
            <span key={i} className={cn('h-3 flex-1 rounded-sm', segmentClass(i, i < lit))} />
          ))}
        </div>
      </div>
      <div className="flex items-center gap-3">
        <span className="w-40 text-sm">{t('settings.audio.testSpeaker')}</span>
        <button type="button" className={btn} onClick={() => (toneOn ? stopTone() : startTone())}>
          {toneOn ? t('settings.audio.testStop') : t('settings.audio.testTone')}
        </button>
      </div>
    </div>
  );
}

// The page's own alert sounds: the ringtone loop, the call-ended sound and
// the call-waiting beep. Call audio is the core's; these play through the
// web view's output, the ringtone and the ended sound on the device the
// user picked for ringing where the web view lets an element choose one.
import { onPageReset } from '../lib/pageState';

// Chromium's element output choice; WebKitGTK has none, which leaves the
// default output.
type SinkAudio = HTMLAudioElement & { setSinkId?: (id: string) => Promise<void> };

type ContextFactory = () => AudioContext | null;

function browserContext(): AudioContext | null {
  const w = window as unknown as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  return Ctor ? new Ctor() : null;
}

// WebKitGTK's media player refuses the program's own URL scheme, while it
// plays blob URLs: the sound is read from the page's assets first, and an
// element asked to play before that waits for it.
const loading = new WeakMap<HTMLAudioElement, Promise<void>>();

// Plays once the element's sound is read, unless it is no longer wanted by then.
function start(element: HTMLAudioElement, wanted: () => boolean = () => true): Promise<void> {
  const ready = loading.get(element);
  if (ready) return ready.then(() => (wanted() ? element.play() : undefined));
  try {
    return Promise.resolve(element.play());
  } catch (error) {
    return Promise.reject(error);
  }
}

// The elements are made on their first use: a media element brings up the
// web view's whole media stack, which would otherwise load with the page
// and stay in memory for a sound that may never play.
export class SoundPlayer {
  private enabled = true;
  private callWaitingEnabled = true;
  private ringOutput = '';
  private ringtoneElement: SinkAudio | null = null;
  private endedElement: SinkAudio | null = null;
  private ringing = false;

  constructor(
    private readonly makeRingtone: () => SinkAudio,
    private readonly makeEnded: () => SinkAudio,
    private readonly makeContext: ContextFactory = browserContext,
  ) {}

  private get ringtone(): SinkAudio {
    return (this.ringtoneElement ??= this.prepare(this.makeRingtone(), true, 0.7));
  }

  private get ended(): SinkAudio {
    return (this.endedElement ??= this.prepare(this.makeEnded(), false, 0.5));
  }

  private prepare(made: SinkAudio, loop: boolean, volume: number): SinkAudio {
    made.loop = loop;
    made.volume = volume;
    void this.applyRingOutput([made]);
    return made;
  }

  get isEnabled(): boolean {
    return this.enabled;
  }

  get isCallWaitingEnabled(): boolean {
    return this.callWaitingEnabled;
  }

  get ringOutputDevice(): string {
    return this.ringOutput;
  }

  playRingtone(): void {
    if (!this.enabled) return;
    this.ringing = true;
    this.ringtone.currentTime = 0;
    start(this.ringtone, () => this.ringing).catch((error: unknown) => console.warn('ringtone play failed:', error));
  }

  stopRingtone(): void {
    this.ringing = false;
    const ringtone = this.ringtoneElement;
    if (!ringtone) return;
    ringtone.pause();
    ringtone.currentTime = 0;
  }

  playEnded(): void {
    if (!this.enabled) return;
    this.ended.currentTime = 0;
    // An alert the web view will not play leaves the call's end as it is.
    start(this.ended).catch(() => {});
  }

  playCallWaiting(): void {
    if (!this.callWaitingEnabled) return;
    try {
      const context = this.makeContext();
      if (!context) return;
      const now = context.currentTime;
      for (const offset of [0, 0.3]) {
        const at = now + offset;
        const oscillator = context.createOscillator();
        const gain = context.createGain();
        oscillator.type = 'sine';
        oscillator.frequency.value = 440;
        gain.gain.setValueAtTime(0.0001, at);
        gain.gain.exponentialRampToValueAtTime(0.25, at + 0.02);
        gain.gain.exponentialRampToValueAtTime(0.0001, at + 0.18);
        oscillator.connect(gain);
        gain.connect(context.destination);
        oscillator.start(at);
        oscillator.stop(at + 0.2);
      }
      setTimeout(() => {
        // The beep has played: a context that does not close is let go.
        context.close().catch(() => {});
      }, 800);
    } catch (error) {
      console.warn('call-waiting beep failed:', error);
    }
  }

  setEnabled(flag: boolean): void {
    this.enabled = flag;
    if (!flag) this.stopRingtone();
  }

  setCallWaitingEnabled(flag: boolean): void {
    this.callWaitingEnabled = flag;
  }

  async setRingOutputDevice(identifier: string): Promise<void> {
    this.ringOutput = identifier === 'default' ? '' : identifier;
    const made = [this.ringtoneElement, this.endedElement].filter((e): e is SinkAudio => e !== null);
    await this.applyRingOutput(made);
  }

  private async applyRingOutput(elements: SinkAudio[]): Promise<void> {
    if (elements.length === 0 || !elements.every((e) => typeof e.setSinkId === 'function')) return;
    try {
      await Promise.all(elements.map((e) => e.setSinkId!(this.ringOutput)));
    } catch (error) {
      console.warn('ring setSinkId failed, falling back to default:', error);
      // Without the default output either, the sounds play where the web view puts them.
      await Promise.all(elements.map((e) => e.setSinkId!(''))).catch(() => {});
    }
  }
}

function element(src: string): HTMLAudioElement {
  const audio = new Audio();
  audio.preload = 'auto';
  loading.set(
    audio,
    fetch(src)
      .then((response) => {
        if (!response.ok) throw new Error(`${src}: HTTP ${response.status}`);
        return response.blob();
      })
      .then((blob) => {
        audio.src = URL.createObjectURL(blob);
      })
      .finally(() => loading.delete(audio)),
  );
  return audio;
}

export const soundPlayer = new SoundPlayer(
  () => element('/sounds/ringtone.wav'),
  () => element('/sounds/ended.wav'),
);
// A new page plays every sound, ringing on the default output, until the settings say otherwise.
onPageReset(() => {
  soundPlayer.setEnabled(true);
  soundPlayer.setCallWaitingEnabled(true);
  void soundPlayer.setRingOutputDevice('default');
});

import { describe, expect, it, vi } from 'vitest';
import { SoundPlayer } from './soundPlayer';

// Audio elements as far as the player uses them; jsdom plays nothing.
function element(sink?: (id: string) => Promise<void>) {
  return {
    loop: false,
    volume: 1,
    currentTime: 3,
    play: vi.fn(() => Promise.resolve()),
    pause: vi.fn(),
    ...(sink ? { setSinkId: vi.fn(sink) } : {}),
  };
}

function player(options: { sink?: (id: string) => Promise<void>; context?: () => AudioContext | null } = {}) {
  const ringtone = element(options.sink);
  const ended = element(options.sink);
  const made: string[] = [];
  const p = new SoundPlayer(
    () => (made.push('ringtone'), ringtone as unknown as HTMLAudioElement),
    () => (made.push('ended'), ended as unknown as HTMLAudioElement),
    options.context ?? (() => null),
  );
  return { p, ringtone, ended, made };
}

describe('soundPlayer', () => {
  it('loops the ringtone from its start and stops it rewound', () => {
    const { p, ringtone, made } = player();
    p.stopRingtone();
    expect(made).toEqual([]);
    p.playRingtone();
    p.playRingtone();
    expect(made).toEqual(['ringtone']);
    expect([ringtone.loop, ringtone.volume]).toEqual([true, 0.7]);
    expect(ringtone.currentTime).toBe(0);
    expect(ringtone.play).toHaveBeenCalledTimes(2);
    ringtone.currentTime = 2;
    p.stopRingtone();
    expect(ringtone.pause).toHaveBeenCalled();
    expect(ringtone.currentTime).toBe(0);
  });

  it('one switch silences the ringtone and the ended sound, not the waiting beep', () => {
    const makeContext = vi.fn(() => null);
    const { p, ringtone, ended } = player({ context: makeContext });
    p.playRingtone();
    p.setEnabled(false);
    expect(ringtone.pause).toHaveBeenCalled();
    p.playRingtone();
    p.playEnded();
    p.playCallWaiting();
    expect(ringtone.play).toHaveBeenCalledTimes(1);
    expect(ended.play).not.toHaveBeenCalled();
    expect(makeContext).toHaveBeenCalledTimes(1);
    p.setCallWaitingEnabled(false);
    p.playCallWaiting();
    expect(makeContext).toHaveBeenCalledTimes(1);
  });

  it('schedules two 440 Hz beeps 0.3 s apart and closes its context', () => {
    vi.useFakeTimers();
    const started: number[] = [];
    const close = vi.fn(() => Promise.resolve());
    const param = () => ({ setValueAtTime: vi.fn(), exponentialRampToValueAtTime: vi.fn() });
    const context = {
      currentTime: 10,
      destination: {},
      close,
      createGain: () => ({ gain: param(), connect: vi.fn() }),
      createOscillator: () => ({
        type: '',
        frequency: { value: 0 },
        connect: vi.fn(),
        start: (at: number) => started.push(at),
        stop: vi.fn(),
      }),
    };
    const { p } = player({ context: () => context as unknown as AudioContext });
    p.playCallWaiting();
    expect(started).toEqual([10, 10.3]);
    vi.advanceTimersByTime(800);
    expect(close).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });

  it('sends both sounds to the ring device and falls back to the default when refused', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { p, ringtone, ended, made } = player({ sink: (id) => (id === 'gone' ? Promise.reject('NotFoundError') : Promise.resolve()) });
    await p.setRingOutputDevice('usb-1');
    // The choice waits for the elements; it does not make them.
    expect(made).toEqual([]);
    p.playRingtone();
    p.playEnded();
    expect(ringtone.setSinkId).toHaveBeenLastCalledWith('usb-1');
    expect(ended.setSinkId).toHaveBeenLastCalledWith('usb-1');
    await p.setRingOutputDevice('gone');
    expect(ringtone.setSinkId).toHaveBeenLastCalledWith('');
    expect(warn).toHaveBeenCalledWith('ring setSinkId failed, falling back to default:', 'NotFoundError');
    await p.setRingOutputDevice('default');
    expect(p.ringOutputDevice).toBe('');
  });

  it('without an output choice in the web view, keeps the default output', async () => {
    const { p } = player();
    await expect(p.setRingOutputDevice('usb-1')).resolves.toBeUndefined();
    expect(p.ringOutputDevice).toBe('usb-1');
  });
});

import { describe, expect, it } from 'vitest';
import { SOUNDS } from '../../scripts/sounds.mjs';

function readWav(name: string) {
  const bytes = SOUNDS[name]();
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  const samples = new Int16Array(bytes.byteLength >= 44 ? (bytes.byteLength - 44) / 2 : 0);
  for (let i = 0; i < samples.length; i++) samples[i] = view.getInt16(44 + i * 2, true);
  return {
    tags: [tag(0), tag(8), tag(12), tag(36)],
    format: view.getUint16(20, true),
    channels: view.getUint16(22, true),
    rate: view.getUint32(24, true),
    bits: view.getUint16(34, true),
    riffSize: view.getUint32(4, true),
    dataSize: view.getUint32(40, true),
    fileSize: bytes.byteLength,
    samples,
  };
}

const peak = (s: Int16Array, from = 0, to = s.length) => {
  let m = 0;
  for (let i = from; i < to; i++) m = Math.max(m, Math.abs(s[i]));
  return m / 32767;
};

describe('the generated sounds', () => {
  it.each([
    ['ringtone.wav', 264_600],
    ['ended.wav', 22_050],
  ])('%s is 16-bit mono PCM at 44.1 kHz with %i frames', (name, frames) => {
    const wav = readWav(name);
    expect(wav.tags).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    expect([wav.format, wav.channels, wav.rate, wav.bits]).toEqual([1, 1, 44100, 16]);
    expect(wav.dataSize).toBe(frames * 2);
    expect(wav.riffSize).toBe(wav.fileSize - 8);
  });

  it('the ringtone rings for 2 s near 30 % of full scale, fades in, then is silent for 4 s', () => {
    const { samples } = readWav('ringtone.wav');
    expect(peak(samples, 0, 88_200)).toBeGreaterThan(0.28);
    expect(peak(samples, 0, 88_200)).toBeLessThanOrEqual(0.3);
    expect(peak(samples, 0, 441)).toBeLessThan(0.1);
    expect(peak(samples, 88_200)).toBe(0);
  });

  it('the ended sound peaks near 30 % and fades at both ends', () => {
    const { samples } = readWav('ended.wav');
    expect(peak(samples)).toBeGreaterThan(0.29);
    expect(peak(samples)).toBeLessThanOrEqual(0.3);
    expect(peak(samples, 0, 88)).toBeLessThan(0.1);
    expect(peak(samples, samples.length - 88)).toBeLessThan(0.1);
  });
});

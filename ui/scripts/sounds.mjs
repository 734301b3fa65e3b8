// Writes the ringtone and the call-ended sound as 16-bit mono PCM WAV at
// 44,100 Hz. They are generated rather than committed so that their shape
// stays readable here: a 2 s dual tone then 4 s of silence (looped, a
// 2 s on / 4 s off ring), and half a second of 480 Hz.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SAMPLE_RATE = 44100;

function wav(samples) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((s, i) => data.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(s * 32767))), i * 2));
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(SAMPLE_RATE, 24);
  header.writeUInt32LE(SAMPLE_RATE * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

// Linear fades of `fade` seconds at both ends of a tone lasting `length` seconds.
function envelope(t, length, fade) {
  return Math.min(1, t / fade, (length - t) / fade);
}

function tone({ seconds, toneSeconds, fade, parts }) {
  const out = new Float64Array(Math.round(seconds * SAMPLE_RATE));
  const toneFrames = Math.round(toneSeconds * SAMPLE_RATE);
  for (let i = 0; i < toneFrames; i++) {
    const t = i / SAMPLE_RATE;
    let s = 0;
    for (const { hz, level } of parts) s += level * Math.sin(2 * Math.PI * hz * t);
    out[i] = s * Math.max(0, envelope(t, toneSeconds, fade));
  }
  return Array.from(out);
}

export function ringtoneWav() {
  return wav(tone({ seconds: 6, toneSeconds: 2, fade: 0.05, parts: [{ hz: 440, level: 0.15 }, { hz: 480, level: 0.15 }] }));
}

export function endedWav() {
  return wav(tone({ seconds: 0.5, toneSeconds: 0.5, fade: 0.02, parts: [{ hz: 480, level: 0.3 }] }));
}

export const SOUNDS = { 'ringtone.wav': ringtoneWav, 'ended.wav': endedWav };

export function writeSounds(dir) {
  mkdirSync(dir, { recursive: true });
  for (const [name, make] of Object.entries(SOUNDS)) writeFileSync(join(dir, name), make());
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeSounds(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'sounds'));
}

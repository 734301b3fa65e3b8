/**
 * The file name of a new recording: the UTC time to the second, "_", the
 * name with everything but ASCII letters and digits turned into "_", ".wav".
 */
export function recordingFileName(name: string, now: Date): string {
  const time = now.toISOString().replace(/[:.]/g, '-').slice(0, 19);
  return `${time}_${name.replace(/[^A-Za-z0-9]/g, '_')}.wav`;
}

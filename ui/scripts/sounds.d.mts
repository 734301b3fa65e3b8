export const SAMPLE_RATE: number;
export function ringtoneWav(): Uint8Array;
export function endedWav(): Uint8Array;
export const SOUNDS: Record<string, () => Uint8Array>;
export function writeSounds(dir: string): void;

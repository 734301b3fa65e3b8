// The page's policy lets media play blob: URLs but not fetch them, so the
// waveform is drawn from the blob behind a playback URL, kept here until
// the URL is released.
const playbackBlobs = new Map<string, Blob>();

// A playback URL for recording bytes.
export function audioUrl(bytes: Uint8Array, name: string, mp3Allowed: boolean): string {
  const type = mp3Allowed && name.toLowerCase().endsWith('.mp3') ? 'audio/mpeg' : 'audio/wav';
  const blob = new Blob([bytes as BlobPart], { type });
  const url = URL.createObjectURL(blob);
  playbackBlobs.set(url, blob);
  return url;
}

export function playbackBlob(url: string): Blob | undefined {
  return playbackBlobs.get(url);
}

export function releaseAudioUrl(url: string): void {
  playbackBlobs.delete(url);
  URL.revokeObjectURL(url);
}

// Hands a file to the web view as a download under a fixed name.
export function downloadFile(name: string, data: BlobPart, type: string): void {
  const url = URL.createObjectURL(new Blob([data], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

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

// Reads a file the user picks in the web view's file chooser; null when
// nothing was chosen.
export function pickTextFile(accept: string): Promise<string | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      if (!file) resolve(null);
      else file.text().then(resolve, () => resolve(null));
    });
    input.addEventListener('cancel', () => resolve(null));
    input.click();
  });
}

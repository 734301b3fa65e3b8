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

// A playback URL for recording bytes.
export function audioUrl(bytes: Uint8Array, name: string, mp3Allowed: boolean): string {
  const type = mp3Allowed && name.toLowerCase().endsWith('.mp3') ? 'audio/mpeg' : 'audio/wav';
  return URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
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

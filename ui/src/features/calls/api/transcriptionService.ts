// Live transcription: one listener of the core's events, handed to whoever
// is subscribed at the moment.
import type { TranscriptionEvent } from '../../../bridge/commands';
import { invoke, listen } from '../../../bridge/core';
import { onPageReset } from '../../../lib/pageState';

type Subscriber = (event: TranscriptionEvent) => void;
const subscribers = new Set<Subscriber>();
let listening = false;

function ensureListening(): void {
  if (listening) return;
  listening = true;
  listen('transcription:event', (event) => {
    for (const s of [...subscribers]) s(event);
  });
}

// The subscribers and the listener are dropped as a new page load does.
onPageReset(() => {
  subscribers.clear();
  listening = false;
});

export const transcriptionService = {
  subscribe(callback: Subscriber): () => void {
    ensureListening();
    subscribers.add(callback);
    return () => subscribers.delete(callback);
  },
  start(request: { callId: string; locale?: string; localName: string; remoteName: string }) {
    ensureListening();
    return invoke('transcription_start', request);
  },
  stop: () => invoke('transcription_stop'),
};

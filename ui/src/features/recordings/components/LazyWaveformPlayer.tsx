import { Suspense, lazy } from 'react';
import type { WaveformPlayerProps } from './WaveformPlayer';

// The waveform library is needed only once a recording is opened, so the
// list screens load without it.
const Player = lazy(() => import('./WaveformPlayer').then((m) => ({ default: m.WaveformPlayer })));

export function LazyWaveformPlayer(props: WaveformPlayerProps) {
  return (
    <Suspense fallback={null}>
      <Player {...props} />
    </Suspense>
  );
}

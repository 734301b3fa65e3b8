// What the other features use of the recordings feature: they import it from here, or read its store, and reach nothing else inside it.
export { filesService } from './api/filesService';
export { recordingsService } from './api/recordingsService';
export { LazyWaveformPlayer } from './components/LazyWaveformPlayer';

// The audio devices at the start and whenever the system's list changes:
// the ring's own output, and the core's stored microphone and speaker.
import type { Lifetime } from '../../../lib/lifetime';
import { logError } from '../../../lib/log';
import { soundPlayer } from '../../../sounds/soundPlayer';
import { mediaService } from '../api/mediaService';
import { fetchSetting } from '../../settings';

async function reconcileAudio(): Promise<void> {
  try {
    const ring = await fetchSetting('audio.ring');
    const choice = typeof ring === 'string' ? ring : '';
    await soundPlayer.setRingOutputDevice(choice === '' ? 'default' : choice);
  } catch (error) {
    logError('ring device failed', error);
  }
  // The core reads, migrates and resolves the stored devices itself.
  await mediaService.applyDevices().catch((error: unknown) => logError('audio reconcile failed', error));
}

export function followAudioDevices(life: Lifetime): void {
  void reconcileAudio();
  if (typeof navigator !== 'undefined' && navigator.mediaDevices?.addEventListener) {
    const onChange = () => void reconcileAudio();
    navigator.mediaDevices.addEventListener('devicechange', onChange);
    life.add(() => navigator.mediaDevices.removeEventListener('devicechange', onChange));
  }
}

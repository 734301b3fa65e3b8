// The window's keyboard shortcuts.
import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { useShortcut } from '../../hooks/useShortcut';
import { reportFailure } from '../../components/failureToast';
import { overlayOpenAt, watchOverlaysOnKeydown } from '../../lib/overlays';
import { sipService } from '../../services/sipService';
import { themeChoice } from '../../services/theme';
import { hasActiveCall, useCallStore } from '../../stores/callStore';

const failed = (what: string) => reportFailure(`${what} failed`);

function toggleDnd(): void {
  const next = !useCallStore.getState().dnd;
  useCallStore.getState().setDnd(next);
  sipService.setDnd(next).catch(failed('dnd toggle'));
}

function toggleMute(): void {
  const call = useCallStore.getState().activeCall;
  if (!call) return;
  const next = !call.muted;
  sipService.muteCall(call.id, next).catch(failed('mute'));
  useCallStore.getState().updateCall({ id: call.id, muted: next });
}

function toggleHold(): void {
  const call = useCallStore.getState().activeCall;
  if (!call) return;
  (call.state === 'held' ? sipService.unholdCall(call.id) : sipService.holdCall(call.id)).catch(failed('hold'));
}

function hangUp(event: KeyboardEvent): void {
  // Escape closes the topmost overlay first; only with none open does it end the call.
  if (overlayOpenAt(event)) return;
  const call = useCallStore.getState().activeCall;
  if (call) sipService.hangupCall(call.id).catch(failed('hangup'));
}

export function GlobalShortcuts() {
  const navigate = useNavigate();
  const inCall = useCallStore(hasActiveCall);
  useEffect(() => watchOverlaysOnKeydown(), []);
  useShortcut('mod+n', () => void navigate('/'));
  useShortcut('mod+,', () => void navigate('/settings'));
  useShortcut('mod+1', () => void navigate('/'));
  useShortcut('mod+2', () => void navigate('/history'));
  useShortcut('mod+3', () => void navigate('/contacts'));
  useShortcut('mod+4', () => void navigate('/recordings'));
  useShortcut('mod+5', () => void navigate('/settings'));
  useShortcut('mod+d', toggleDnd);
  useShortcut('mod+shift+l', () => void themeChoice.toggle());
  useShortcut('mod+m', toggleMute, inCall);
  useShortcut('mod+h', toggleHold, inCall);
  useShortcut('esc', hangUp, inCall);
  return null;
}

// The window's keyboard shortcuts. Those on a call act through the call's
// own actions, as its buttons do.
import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import * as callActions from '../../calls/actions';
import { useShortcut } from '../../hooks/useShortcut';
import { reportFailure } from '../../lib/failureToast';
import { quitProgram } from '../../components/layout/quit';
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
  if (call) void callActions.toggleMute(call);
}

function toggleHold(): void {
  const call = useCallStore.getState().activeCall;
  if (call) void callActions.toggleHold(call);
}

function hangUp(event: KeyboardEvent): void {
  // Escape closes the topmost overlay first; only with none open does it end the call.
  if (overlayOpenAt(event)) return;
  const call = useCallStore.getState().activeCall;
  if (call) void callActions.hangUp(call.id);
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
  useShortcut('mod+q', () => void quitProgram());
  useShortcut('mod+m', toggleMute, inCall);
  useShortcut('mod+h', toggleHold, inCall);
  useShortcut('esc', hangUp, inCall);
  return null;
}

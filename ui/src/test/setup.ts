import { cleanup, configure } from '@testing-library/react';
import { afterEach, vi } from 'vitest';
import { resetDialogs } from '../lib/dialogs';
import { callTelemetry } from '../features/calls/api/callTelemetry';
import { resetLayoutRead } from '../features/settings/api/layout';
import { resetSettings } from '../features/settings/api/settings';
import { resetMuteSent } from '../features/calls/api/sipCommands';
import { telemetryService } from '../features/settings/api/telemetryService';
import { resetThemeRead } from '../features/settings/api/theme';
import { resetTranscription } from '../features/calls/api/transcriptionService';
import { clearGeometrySaveBlock } from '../features/settings/api/windowGeometry';
import { soundPlayer } from '../sounds/soundPlayer';
import { resetEarlyCallStates } from '../features/calls/store/callStore';
import { resetAllStores } from '../stores/createStore';
import { resetConference } from '../features/calls/flows/conference';
import { FakeCore } from './fakeCore';

// The files of a worker share one page and one copy of each module, so each
// test starts as a new page load does: no settings read, no call, no bridge,
// nothing left over in a store or a service.
afterEach(() => {
  if (typeof document !== 'undefined') {
    cleanup();
    for (const name of document.documentElement.getAttributeNames()) document.documentElement.removeAttribute(name);
    history.replaceState(null, '', '/');
    sessionStorage.clear();
    FakeCore.uninstall();
  }
  if (typeof localStorage !== 'undefined') localStorage.clear();
  vi.useRealTimers();
  resetSettings();
  resetAllStores();
  resetEarlyCallStates();
  resetConference();
  resetMuteSent();
  resetDialogs();
  resetTranscription();
  resetThemeRead();
  resetLayoutRead();
  clearGeometrySaveBlock();
  callTelemetry.clear();
  Object.assign(telemetryService, { consent: 'unset', available: false, installId: '', isActive: false });
  soundPlayer.setEnabled(true);
  soundPlayer.setCallWaitingEnabled(true);
  void soundPlayer.setRingOutputDevice('default');
});

// A machine busy with other builds draws slowly; waiting is not what these tests measure.
configure({ asyncUtilTimeout: 5000 });

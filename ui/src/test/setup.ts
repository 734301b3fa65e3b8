import { cleanup, configure } from '@testing-library/react';
import { afterEach, vi } from 'vitest';
import type { StoreApi } from 'zustand';
import { devicePickerStore } from '../stores/devicePickerStore';
import { resetDialogs } from '../lib/dialogs';
import { callTelemetry } from '../services/callTelemetry';
import { resetLayoutRead } from '../services/layout';
import { resetSettings } from '../services/settings';
import { resetMuteSent } from '../services/sipCommands';
import { telemetryService } from '../services/telemetryService';
import { resetThemeRead } from '../services/theme';
import { resetTranscription } from '../services/transcriptionService';
import { clearGeometrySaveBlock } from '../services/windowGeometry';
import { soundPlayer } from '../sounds/soundPlayer';
import { useAccountsStore } from '../stores/accountsStore';
import { useAgentStore } from '../stores/agentStore';
import { useAutoAnswerStore } from '../stores/autoAnswerStore';
import { resetEarlyCallStates, useCallStore } from '../stores/callStore';
import { resetConference } from '../calls/conference';
import { useCriticalUpdateStore } from '../stores/criticalUpdateStore';
import { useLayoutStore } from '../stores/layoutStore';
import { useProvisioningStore } from '../stores/provisioningStore';
import { useQueuedCallsStore } from '../stores/queuedCallsStore';
import { useSecurityStore } from '../stores/securityStore';
import { useThemeStore } from '../stores/themeStore';
import { FakeCore } from './fakeCore';

const resetStore = <T>(store: StoreApi<T>) => store.setState(store.getInitialState(), true);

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
  resetStore(devicePickerStore);
  resetStore(useAccountsStore);
  resetStore(useAgentStore);
  resetStore(useAutoAnswerStore);
  resetStore(useCallStore);
  resetStore(useCriticalUpdateStore);
  resetStore(useLayoutStore);
  resetStore(useProvisioningStore);
  resetStore(useQueuedCallsStore);
  resetStore(useSecurityStore);
  resetStore(useThemeStore);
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

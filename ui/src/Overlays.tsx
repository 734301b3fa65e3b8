import { DialogHost } from './components/shared/DialogHost';
import { AgentAfterCallWatch } from './features/agent/screens/AgentAfterCallWatch';
import { AudioDevicePicker } from './features/calls/components/AudioDevicePicker';
import { TelemetryConsentDialog } from './features/settings/screens/TelemetryConsentDialog';
import { FloatingWindowBridge } from './features/calls/screens/FloatingWindowBridge';
import { CommandPalette } from './screens/palette/CommandPalette';
import { GlobalShortcuts } from './screens/shortcuts/GlobalShortcuts';
import { CriticalUpdateDialog } from './features/updates/screens/CriticalUpdateDialog';

/** What the main window keeps over its frame, but the toasts and the lock screen. */
export function Overlays() {
  return (
    <>
      <AgentAfterCallWatch />
      <DialogHost />
      <AudioDevicePicker />
      <CommandPalette />
      <GlobalShortcuts />
      <FloatingWindowBridge />
      <TelemetryConsentDialog />
      <CriticalUpdateDialog />
    </>
  );
}

import { DialogHost } from './components/shared/DialogHost';
import { AgentAfterCallWatch } from './screens/agent/AgentAfterCallWatch';
import { AudioDevicePicker } from './components/AudioDevicePicker';
import { TelemetryConsentDialog } from './screens/consent/TelemetryConsentDialog';
import { FloatingWindowBridge } from './screens/floating/FloatingWindowBridge';
import { CommandPalette } from './screens/palette/CommandPalette';
import { GlobalShortcuts } from './screens/shortcuts/GlobalShortcuts';
import { CriticalUpdateDialog } from './screens/update/CriticalUpdateDialog';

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

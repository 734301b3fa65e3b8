import { useEffect, useState } from 'react';
import { Navigate, Route, Routes } from 'react-router';
import { DialogHost } from './components/DialogHost';
import { CompactLayout } from './components/layout/CompactLayout';
import { ExpandedLayout } from './components/layout/ExpandedLayout';
import { ToastHost } from './components/ToastHost';
import { useThemeClass } from './hooks/useThemeClass';
import { AgentAfterCallWatch } from './screens/agent/AgentAfterCallWatch';
import { AgentRoute } from './screens/agent/AgentRoute';
import { AudioDevicePicker } from './screens/audio/AudioDevicePicker';
import { ContactsView } from './screens/contacts/ContactsView';
import { FloatingCallView } from './screens/floating/FloatingCallView';
import { FloatingWindowBridge } from './screens/floating/FloatingWindowBridge';
import { HistoryView } from './screens/history/HistoryView';
import { HomeCompact } from './screens/home/HomeCompact';
import { HomeExpanded } from './screens/home/HomeExpanded';
import { PinLockScreen } from './screens/lock/PinLockScreen';
import { CommandPalette } from './screens/palette/CommandPalette';
import { RecordingsView } from './screens/recordings/RecordingsView';
import { SettingsView } from './screens/settings/SettingsView';
import { GlobalShortcuts } from './screens/shortcuts/GlobalShortcuts';
import { TelemetryConsentDialog } from './screens/consent/TelemetryConsentDialog';
import { CriticalUpdateDialog } from './screens/update/CriticalUpdateDialog';
import { startMainWindow } from './startup';
import { useLayoutStore } from './stores/layoutStore';
import { useThemeStore } from './stores/themeStore';

/** The floating call window's page: its theme and its call view, nothing of the main window. */
export function isFloatingPage(hash = window.location.hash): boolean {
  return hash.startsWith('#/floating');
}

function FloatingApp() {
  useThemeClass();
  useEffect(() => {
    void useThemeStore.getState().load();
  }, []);
  return <FloatingCallView />;
}

function MainApp() {
  useThemeClass();
  const mode = useLayoutStore((s) => s.mode);
  const loaded = useLayoutStore((s) => s.loaded);
  useEffect(() => startMainWindow(), []);
  if (!loaded) return null;
  const expanded = mode === 'expanded';
  return (
    <>
      <Routes>
        <Route element={expanded ? <ExpandedLayout /> : <CompactLayout />}>
          <Route index element={expanded ? <HomeExpanded /> : <HomeCompact />} />
          <Route path="history" element={<HistoryView />} />
          <Route path="contacts" element={<ContactsView />} />
          <Route path="recordings" element={<RecordingsView />} />
          <Route path="agent" element={<AgentRoute />} />
          <Route path="settings" element={<SettingsView />} />
          <Route path="*" element={<Navigate to="/" replace />} />
        </Route>
      </Routes>
      <AgentAfterCallWatch />
      <ToastHost />
      <DialogHost />
      <AudioDevicePicker />
      <CommandPalette />
      <GlobalShortcuts />
      <FloatingWindowBridge />
      <TelemetryConsentDialog />
      <CriticalUpdateDialog />
      <PinLockScreen />
    </>
  );
}

export function App() {
  const [floating] = useState(() => isFloatingPage());
  return floating ? <FloatingApp /> : <MainApp />;
}

import { lazy, Suspense, useEffect, useState, type ReactNode } from 'react';
import { Navigate, Route, Routes } from 'react-router';
import { CompactLayout } from './screens/layout/CompactLayout';
import { ExpandedLayout } from './screens/layout/ExpandedLayout';
import { ToastHost } from './components/ToastHost';
import { useThemeClass } from './features/settings/hooks/useThemeClass';
import { FloatingCallView } from './features/calls/screens/FloatingCallView';
import { HomeCompact } from './screens/home/HomeCompact';
import { HomeExpanded } from './screens/home/HomeExpanded';
import { PinLockScreen } from './features/security/screens/PinLockScreen';
import { Lifetime } from './lib/lifetime';
import { afterFirstPaint } from './features/settings/start/windowStart';
import { startMainWindow } from './startup';
import { themeChoice } from './features/settings/api/theme';
import { useLayoutStore } from './features/settings/store/layoutStore';

// The screens off the home view load when first opened, so that the first
// frame waits only for the home view and the layout; the layout's outlet
// waits for their code.
const HistoryView = lazy(() => import('./features/history/screens/HistoryView').then((m) => ({ default: m.HistoryView })));
const ContactsView = lazy(() => import('./features/contacts/screens/ContactsView').then((m) => ({ default: m.ContactsView })));
const RecordingsView = lazy(() =>
  import('./features/recordings/screens/RecordingsView').then((m) => ({ default: m.RecordingsView })),
);
const AgentRoute = lazy(() => import('./features/agent/screens/AgentRoute').then((m) => ({ default: m.AgentRoute })));
const SettingsView = lazy(() => import('./features/settings/screens/SettingsView').then((m) => ({ default: m.SettingsView })));

// Over the frame, only the lock screen can show at start, and it must be able
// to cover the first frame; toasts shown while no host is mounted are lost.
// The rest loads once the first frame is drawn.
const Overlays = lazy(() => import('./Overlays').then((m) => ({ default: m.Overlays })));

function useFirstPaintDone(): boolean {
  const [done, setDone] = useState(false);
  useEffect(() => {
    const life = new Lifetime();
    afterFirstPaint(life, () => setDone(true));
    return () => life.stop();
  }, []);
  return done;
}

function Later({ children }: { children: ReactNode }) {
  return <Suspense fallback={null}>{children}</Suspense>;
}

/** The floating call window's page: its theme and its call view, nothing of the main window. */
export function isFloatingPage(hash = window.location.hash): boolean {
  return hash.startsWith('#/floating');
}

function FloatingApp() {
  useThemeClass();
  useEffect(() => {
    void themeChoice.load();
  }, []);
  return <FloatingCallView />;
}

function MainApp() {
  useThemeClass();
  const mode = useLayoutStore((s) => s.mode);
  const loaded = useLayoutStore((s) => s.loaded);
  const painted = useFirstPaintDone();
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
      <ToastHost />
      {painted && (
        <Later>
          <Overlays />
        </Later>
      )}
      <PinLockScreen />
    </>
  );
}

export function App() {
  const [floating] = useState(() => isFloatingPage());
  return floating ? <FloatingApp /> : <MainApp />;
}

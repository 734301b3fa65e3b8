import { createRoot } from 'react-dom/client';
import { isFloatingPage } from './App';
import { initI18n } from './i18n';
import { Root } from './Root';
import { loadAccounts } from './features/accounts/api/accounts';
import { telemetryService } from './features/settings/api/telemetryService';
import { layoutChoice } from './features/settings/api/layout';
import { themeChoice } from './features/settings/api/theme';
import './index.css';

// This module runs once loaded, without holding back the document (and the
// first frame the program may have put into it): the root may still be on
// its way.
const parsed =
  document.readyState === 'loading'
    ? new Promise<void>((resolve) => document.addEventListener('DOMContentLoaded', () => resolve(), { once: true }))
    : undefined;

void telemetryService.init();
// The stored theme and layout are read beside the texts, so that the first
// render draws the window's frame, in its colours, rather than an empty page;
// and the accounts, so that it draws the screen that follows (the welcome
// where there is none), as the frame the program served did.
const floating = isFloatingPage();
await Promise.all([
  initI18n(),
  themeChoice.readTheme(),
  floating ? undefined : layoutChoice.readMode(),
  floating ? undefined : loadAccounts(),
  parsed,
]);

// No StrictMode: its second mount would run the window's start-up work twice.
createRoot(document.getElementById('root')!).render(<Root />);

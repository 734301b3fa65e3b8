import { createRoot } from 'react-dom/client';
import { isFloatingPage } from './App';
import { initI18n } from './i18n';
import { Root } from './Root';
import { telemetryService } from './services/telemetryService';
import { layoutChoice } from './services/layout';
import { themeChoice } from './services/theme';
import './index.css';

void telemetryService.init();
// The stored theme and layout are read beside the texts, so that the first
// render draws the window's frame, in its colours, rather than an empty page.
await Promise.all([
  initI18n(),
  themeChoice.readTheme(),
  isFloatingPage() ? undefined : layoutChoice.readMode(),
]);

// No StrictMode: its second mount would run the window's start-up work twice.
createRoot(document.getElementById('root')!).render(<Root />);

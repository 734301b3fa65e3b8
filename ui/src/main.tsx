import { createRoot } from 'react-dom/client';
import { initI18n } from './i18n';
import { Root } from './Root';
import { telemetryService } from './services/telemetryService';
import './index.css';

void telemetryService.init();
await initI18n();

// No StrictMode: its second mount would run the window's start-up work twice.
createRoot(document.getElementById('root')!).render(<Root />);

import { createRoot } from 'react-dom/client';
import { HashRouter } from 'react-router';
import { App } from './App';
import { ErrorBoundary } from './components/ErrorBoundary';
import { TooltipProvider } from './components/ui/tooltip';
import { initI18n } from './i18n';
import { telemetryService } from './services/telemetryService';
import './index.css';

void telemetryService.init();
await initI18n();

// No StrictMode: its second mount would run the window's start-up work twice.
createRoot(document.getElementById('root')!).render(
  <ErrorBoundary>
    <HashRouter>
      <TooltipProvider>
        <App />
      </TooltipProvider>
    </HashRouter>
  </ErrorBoundary>,
);

import { HashRouter } from 'react-router';
import { App } from './App';
import { ErrorBoundary } from './components/ErrorBoundary';
import { TooltipProvider } from './components/shared/Tooltip';

/** The page as it mounts: error boundary, hash router, tooltip provider, App. */
export function Root() {
  return (
    <ErrorBoundary>
      <HashRouter>
        <TooltipProvider>
          <App />
        </TooltipProvider>
      </HashRouter>
    </ErrorBoundary>
  );
}

// Any error thrown while drawing the tree below replaces the window with a
// card. Its texts are fixed Portuguese: the translation layer may be what
// failed.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { AlertTriangle } from 'lucide-react';
import { telemetryService } from '../features/settings/api/telemetryService';

interface State {
  error: Error | null;
  copied: boolean;
}

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(String(value));
}

export function errorDetails(error: Error): string {
  return [error.name, error.message, error.stack].filter((line) => line).join('\n');
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, copied: false };
  private copiedTimer: ReturnType<typeof setTimeout> | undefined;

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: asError(error) };
  }

  componentDidCatch(raw: unknown, info: ErrorInfo): void {
    const error = asError(raw);
    console.error('render failed', error, info.componentStack);
    telemetryService.capture('render_error', {
      error_name: error.name,
      error_message: error.message.slice(0, 200),
      component_stack: (info.componentStack ?? '').trim().split('\n').slice(0, 4).join('\n'),
    });
  }

  componentWillUnmount(): void {
    clearTimeout(this.copiedTimer);
  }

  private copy = async () => {
    const { error } = this.state;
    if (!error) return;
    try {
      await navigator.clipboard.writeText(errorDetails(error));
    } catch {
      // The button does not say "copied": the details stay on the card to select.
      return;
    }
    this.setState({ copied: true });
    clearTimeout(this.copiedTimer);
    this.copiedTimer = setTimeout(() => this.setState({ copied: false }), 2000);
  };

  render(): ReactNode {
    const { error, copied } = this.state;
    if (!error) return this.props.children;
    const stack = (error.stack ?? '').split('\n').slice(0, 8).join('\n');
    return (
      <div className="flex h-full items-center justify-center bg-background p-6 text-foreground" role="alert">
        <div className="w-full max-w-lg rounded-xl border bg-card p-6 text-card-foreground elev-lg">
          <AlertTriangle className="mb-3 size-8 text-destructive" aria-hidden />
          <h1 className="mb-2 text-lg font-semibold">Algo deu errado</h1>
          <p className="mb-4 text-sm text-muted-foreground">
            O app encontrou um erro inesperado. Você pode tentar recarregar; se continuar, copie os detalhes e reporte.
          </p>
          <p className="mono mb-2 text-xs break-all">
            {error.name}: {error.message}
          </p>
          <pre className="mono mb-4 max-h-40 overflow-auto rounded-md bg-muted p-2 text-[11px] whitespace-pre-wrap">
            {stack}
          </pre>
          <div className="flex gap-2">
            <button
              type="button"
              onClick={this.copy}
              className="rounded-md border px-3 py-1.5 text-sm hover:bg-accent"
            >
              {copied ? 'Copiado' : 'Copiar detalhes'}
            </button>
            <button
              type="button"
              onClick={() => window.location.reload()}
              className="rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground hover:opacity-90"
            >
              Recarregar
            </button>
          </div>
        </div>
      </div>
    );
  }
}

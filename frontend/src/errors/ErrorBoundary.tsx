import { Component, type ErrorInfo, type ReactNode } from 'react';
import { reportException } from './report';

interface Props {
  children: ReactNode;
  /** Where the boundary sits, shown with the failure ("screen", "app"). */
  area?: string;
}

interface State {
  error: Error | null;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    reportException(error, info.componentStack ?? '');
  }

  render(): ReactNode {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="crash" role="alert">
        <h2>Something went wrong{this.props.area ? ` in this ${this.props.area}` : ''}</h2>
        <p className="crash-message">{error.message}</p>
        <p className="muted">The error has been written to the program's log.</p>
        <div className="crash-actions">
          <button type="button" onClick={() => this.setState({ error: null })}>
            Try again
          </button>
          <button type="button" onClick={() => window.location.reload()}>
            Reload
          </button>
        </div>
      </div>
    );
  }
}

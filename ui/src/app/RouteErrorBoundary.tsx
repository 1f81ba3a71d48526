import { Component, type ErrorInfo, type ReactNode } from 'react';
import { ErrorFallback } from './AppErrorBoundary';

interface State {
  error: Error | null;
  attempt: number;
}

// Catches a page's render failure inside its route; the rest of the frame stays usable.
export class RouteErrorBoundary extends Component<{ children: ReactNode }, State> {
  override state: State = { error: null, attempt: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('[RouteErrorBoundary]', error, info.componentStack);
  }

  override render(): ReactNode {
    const { error, attempt } = this.state;
    if (!error) return <RouteAttempt key={attempt}>{this.props.children}</RouteAttempt>;
    return (
      <ErrorFallback
        message={error.message}
        onRetry={() => this.setState((state) => ({ error: null, attempt: state.attempt + 1 }))}
      />
    );
  }
}

function RouteAttempt({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

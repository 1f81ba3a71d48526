import { Component, type ErrorInfo, type ReactNode } from 'react';
import { TriangleAlert } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Button } from '../components';
import { pageErrors } from '../features/telemetry';

interface Props {
  children: ReactNode;
}

interface State {
  error: Error | null;
}

// Catches render failures anywhere below it; "Try Again" renders the children afresh.
export class AppErrorBoundary extends Component<Props, State> {
  override state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('[Sentry] Error caught:', error);
    console.error('[Sentry] Component stack:', info.componentStack);
    void pageErrors().captureException(error, info.componentStack ?? undefined);
  }

  override render(): ReactNode {
    const { error } = this.state;
    if (!error) return this.props.children;
    return <ErrorFallback message={error.message} onRetry={() => this.setState({ error: null })} />;
  }
}

export function ErrorFallback({ message, onRetry }: { message: string; onRetry: () => void }) {
  const { t } = useTranslation();
  return (
    <div role="alert" className="error-fallback">
      <TriangleAlert size={32} className="error-fallback-icon" aria-hidden="true" />
      <h1>{t('errorBoundary.somethingWentWrong')}</h1>
      <p className="error-fallback-message">{message || t('errorBoundary.unexpectedError')}</p>
      <Button variant="primary" onClick={onRetry}>
        {t('errorBoundary.tryAgain')}
      </Button>
    </div>
  );
}

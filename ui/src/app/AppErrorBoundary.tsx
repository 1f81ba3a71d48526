import { Component, type ErrorInfo, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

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
  }

  override render(): ReactNode {
    const { error } = this.state;
    if (!error) return this.props.children;
    return <ErrorFallback message={error.message} onRetry={() => this.setState({ error: null })} />;
  }
}

function ErrorFallback({ message, onRetry }: { message: string; onRetry: () => void }) {
  const { t } = useTranslation();
  return (
    <div role="alert" className="error-fallback">
      <h1>{t('errorBoundary.somethingWentWrong')}</h1>
      <p>{message || t('errorBoundary.unexpectedError')}</p>
      <button type="button" onClick={onRetry}>
        {t('errorBoundary.tryAgain')}
      </button>
    </div>
  );
}

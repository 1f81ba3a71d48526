import type { i18n as I18n } from 'i18next';
import { I18nextProvider } from 'react-i18next';
import { BrowserRouter } from 'react-router';
import { UpdateChecker } from '../features/updater';
import { AppErrorBoundary } from './AppErrorBoundary';
import { AppRoutes } from './AppRoutes';
import { Layout } from './Layout';
import { usePageHiddenAttribute } from './usePageHiddenAttribute';

// The main window's root, outermost first: translations, the update checker over everything
// else, the error boundary, the router, the frame and the current route.
export function App({ i18n }: { i18n: I18n }) {
  usePageHiddenAttribute();
  return (
    <I18nextProvider i18n={i18n}>
      <UpdateChecker />
      <AppErrorBoundary>
        <BrowserRouter>
          <Layout>
            <AppRoutes />
          </Layout>
        </BrowserRouter>
      </AppErrorBoundary>
    </I18nextProvider>
  );
}

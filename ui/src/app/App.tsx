import type { i18n as I18n } from 'i18next';
import { useEffect, type ReactNode } from 'react';
import { I18nextProvider, useTranslation } from 'react-i18next';
import { BrowserRouter } from 'react-router';
import { notify, Toaster, TooltipProvider } from '../components';
import { DictationProvider } from '../features/dictation/DictationContext';
import { UpdateChecker } from '../features/updater';
import { track } from '../services/analytics';
import { isCloudEdition } from '../services/edition';
import { listen } from '../services/events';
import { AIUpgradeIndicator } from './AIUpgradeIndicator';
import { AppErrorBoundary } from './AppErrorBoundary';
import { AppRoutes } from './AppRoutes';
import { AuthProvider } from './auth/AuthContext';
import { handleDeepLink } from './auth/deepLinks';
import { EmailVerificationGate, SignInGateProvider } from './auth/Gates';
import { OfflinePill } from './FramePills';
import { Layout } from './Layout';
import { IdleRecordingProvider } from './recording/RecordingState';
import { SidebarProvider } from './sidebar/SidebarProvider';
import { StartupCheck } from './StartupCheck';
import { ThemeProvider, useResolvedTheme } from './theme/ThemeProvider';
import { usePageHiddenAttribute } from './usePageHiddenAttribute';

function useDeepLinks() {
  const { t } = useTranslation();
  useEffect(() => {
    const stop = listen('deep-link', (event) =>
      handleDeepLink(event.payload, {
        notify: (text) => notify.success(text),
        t,
        track,
        log: console,
      }),
    );
    return () => {
      void stop.then((unlisten) => unlisten());
    };
  }, [t]);
}

function ThemedToaster() {
  return <Toaster theme={useResolvedTheme()} />;
}

// The state holders every screen relies on, outermost first. Holders of subsystems that are not
// built yet (analytics opt-in, telemetry, school mode, action items, the local-AI preload) take
// their places here when they land.
function Holders({ children }: { children: ReactNode }) {
  return (
    <AuthProvider>
      <DictationProvider>
        <IdleRecordingProvider>
          <SidebarProvider>
            <TooltipProvider>
              <StartupCheck>{children}</StartupCheck>
            </TooltipProvider>
          </SidebarProvider>
        </IdleRecordingProvider>
      </DictationProvider>
    </AuthProvider>
  );
}

function Root() {
  usePageHiddenAttribute();
  useDeepLinks();
  return (
    <>
      <AppErrorBoundary>
        <BrowserRouter>
          <UpdateChecker>
            <Holders>
              <SignInGateProvider>
                <EmailVerificationGate />
                {!isCloudEdition && <AIUpgradeIndicator />}
                <OfflinePill />
                <Layout>
                  <AppRoutes />
                </Layout>
              </SignInGateProvider>
            </Holders>
          </UpdateChecker>
        </BrowserRouter>
      </AppErrorBoundary>
      <ThemedToaster />
    </>
  );
}

export function App({ i18n }: { i18n: I18n }) {
  return (
    <I18nextProvider i18n={i18n}>
      <ThemeProvider>
        <Root />
      </ThemeProvider>
    </I18nextProvider>
  );
}

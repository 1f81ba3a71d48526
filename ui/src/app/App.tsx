import type { i18n as I18n } from 'i18next';
import { useCallback, useEffect, type ReactNode } from 'react';
import { I18nextProvider, useTranslation } from 'react-i18next';
import { BrowserRouter, useNavigate } from 'react-router';
import { notify, Toaster, TooltipProvider } from '../components';
import { ActionItemsProvider, actionItemService, ReviewSheet } from '../features/action-items';
import { LocalAiPreload } from '../features/local-ai';
import {
  AutoPauseBanner,
  MeetingDetectionBridge,
  RecordingBridge,
  RecordingStateProvider,
  TranscriptionErrorListener,
} from '../features/recording';
import { AnalyticsProvider } from '../features/analytics';
import {
  SchoolModeProvider,
  SchoolOnboardingWizard,
  SchoolRecordingBridge,
} from '../features/school';
import {
  TelemetryProvider,
  DiagnosticsReporter,
  registerTelemetryAuthHooks,
} from '../features/telemetry';
import { DictationProvider } from '../features/dictation';
import { UpdateChecker } from '../features/updater';
import { track } from '../services/analytics';
import { isCloudEdition } from '../services/edition';
import { listen } from '../services/events';
import { AIUpgradeIndicator } from '../features/ai-upgrade';
import { AppErrorBoundary } from './AppErrorBoundary';
import { AppRoutes } from './AppRoutes';
import { AuthProvider, useAuth } from '../session/auth/AuthContext';
import { handleDeepLink } from '../session/auth/deepLinks';
import { EmailVerificationGate, SignInGateProvider } from '../session/auth/Gates';
import { OfflinePill } from './FramePills';
import { Layout } from './Layout';
import { SidebarProvider } from '../features/library';
import { StartupCheck } from '../features/startup';
import { ThemeProvider, useResolvedTheme } from '../session/theme/ThemeProvider';
import { usePageHiddenAttribute } from './usePageHiddenAttribute';

registerTelemetryAuthHooks();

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

// Reports the AI route to the native side and preloads local models once the sign-in is known.
function FrameLocalAiPreload() {
  const { isLoading, isAuthenticated } = useAuth();
  return <LocalAiPreload authReady={!isLoading} signedIn={isAuthenticated} />;
}

function ActionItemsHolder({ children }: { children: ReactNode }) {
  const navigate = useNavigate();
  const go = useCallback((to: string) => void navigate(to), [navigate]);
  return (
    <ActionItemsProvider service={actionItemService} listen={listen} navigate={go}>
      {children}
    </ActionItemsProvider>
  );
}

// The state holders every screen relies on, outermost first.
function Holders({ children }: { children: ReactNode }) {
  return (
    <AnalyticsProvider>
      <TelemetryProvider>
        <AuthProvider>
          <FrameLocalAiPreload />
          <DictationProvider>
            <RecordingStateProvider>
              <SchoolModeProvider>
                <SidebarProvider>
                  <ActionItemsHolder>
                    <TooltipProvider>
                      <StartupCheck>{children}</StartupCheck>
                    </TooltipProvider>
                  </ActionItemsHolder>
                </SidebarProvider>
              </SchoolModeProvider>
            </RecordingStateProvider>
          </DictationProvider>
        </AuthProvider>
      </TelemetryProvider>
    </AnalyticsProvider>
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
                <DiagnosticsReporter />
                {!isCloudEdition && <AIUpgradeIndicator />}
                <OfflinePill />
                <RecordingBridge />
                <SchoolRecordingBridge />
                <SchoolOnboardingWizard />
                <TranscriptionErrorListener />
                <MeetingDetectionBridge />
                <AutoPauseBanner />
                <ReviewSheet />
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

import { MailWarning, WifiOff } from 'lucide-react';
import { createContext, useContext, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Dialog } from '../../components';
import { useRecordingState } from '../recording/RecordingState';
import { useAuth } from './AuthContext';
import { AuthModal } from './AuthModal';
import { mapServiceFailure } from './errorMapping';

export type GateView = 'none' | 'dialog' | 'offline';

// What the sign-in gate shows, from the sign-in state and the recording.
export function gateView(state: {
  isLoading: boolean;
  isAuthenticated: boolean;
  pendingReauth: boolean;
  isOffline: boolean;
  accountUnreachable: boolean;
  hasActiveRecording: boolean;
  requested: boolean;
}): GateView {
  if (state.isLoading) return 'none';
  if (!state.pendingReauth) return state.isAuthenticated && !state.requested ? 'none' : 'dialog';
  if (state.isOffline) return 'offline';
  // Signing in again cannot help while the service does not answer; like the dialog, the
  // screen waits for a recording to end.
  if (state.hasActiveRecording) return 'none';
  return state.accountUnreachable ? 'offline' : 'dialog';
}

// Lets a screen (the account tab) open the sign-in dialog.
const SignInRequest = createContext<(() => void) | null>(null);

export function useOpenSignIn(): () => void {
  return useContext(SignInRequest) ?? (() => {});
}

export function SignInGateProvider({ children }: { children: ReactNode }) {
  const [requested, setRequested] = useState(false);
  const auth = useAuth();
  // A request from a screen lasts until someone is signed in.
  const open = requested && !auth.isAuthenticated;
  return (
    <SignInRequest.Provider value={() => setRequested(true)}>
      {children}
      <SignInGate requested={open} />
    </SignInRequest.Provider>
  );
}

function SignInGate({ requested }: { requested: boolean }) {
  const { t } = useTranslation();
  const auth = useAuth();
  const { hasActiveRecording } = useRecordingState();
  const view = gateView({ ...auth, hasActiveRecording, requested });

  // A completed sign-in closes the dialog: the sign-in state clears `pendingReauth` itself.
  if (view === 'offline') {
    return (
      <div className="offline-screen" role="alert" data-testid="offline-screen">
        <div className="offline-card">
          <WifiOff size={32} className="offline-icon" aria-hidden="true" />
          <h1>{t(auth.isOffline ? 'auth.offlineTitle' : 'auth.unreachableTitle')}</h1>
          <p>{t(auth.isOffline ? 'auth.offlineBody' : 'auth.unreachableBody')}</p>
          <Button variant="primary" onClick={() => window.location.reload()}>
            {t('auth.retry')}
          </Button>
        </div>
      </div>
    );
  }
  return <AuthModal open={view === 'dialog'} />;
}

export function EmailVerificationGate() {
  const { t } = useTranslation();
  const { user, resendConfirmation, signOut } = useAuth();
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  if (!user || user.confirmedAt) return null;
  const resend = async () => {
    try {
      await resendConfirmation(user.email);
      setMessage({ ok: true, text: t('auth.verificationSent') });
    } catch (error) {
      const unreachable = mapServiceFailure(error);
      setMessage({
        ok: false,
        text: unreachable?.key
          ? t(unreachable.key, unreachable.values)
          : error instanceof Error && error.message
            ? error.message
            : t('auth.verificationFailed'),
      });
    }
  };
  return (
    <Dialog
      open
      title={t('auth.verifyTitle')}
      description={t('auth.verifyBody')}
      testId="verify-email"
    >
      <div className="auth-confirm">
        <MailWarning size={32} className="auth-confirm-icon" aria-hidden="true" />
        <p>{t('auth.verifySentTo')}</p>
        <p className="auth-email">{user.email}</p>
        <p className="auth-muted">{t('auth.verifyClickLink')}</p>
        {message && (
          <p className={message.ok ? 'auth-success' : 'auth-error'} role="status">
            {message.text}
          </p>
        )}
        <Button variant="primary" fullWidth onClick={() => void resend()}>
          {t('auth.resendVerification')}
        </Button>
        <Button variant="ghost" fullWidth onClick={() => void signOut().catch(() => {})}>
          {t('auth.signOut')}
        </Button>
      </div>
    </Dialog>
  );
}

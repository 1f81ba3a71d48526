import { ArrowLeft, MailCheck } from 'lucide-react';
import { useEffect, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import {
  Button,
  Dialog,
  Logo,
  PasswordField,
  TabList,
  TabPanel,
  TabsRoot,
  TextField,
} from '../../components';
import { useAuth } from './AuthContext';
import { codeDigits, countdown } from './codeCountdown';
import { MIN_PASSWORD_LENGTH } from './controller';
import { mapAuthError, mapServiceFailure, type MappedError } from './errorMapping';
import { LanguagePicker } from './LanguagePicker';
import { PasswordStrengthMeter } from './PasswordStrengthMeter';
import './auth.css';
import { nextTagline, TAGLINE_KEYS, TYPE_MS, type TaglineState } from './tagline';

type View = 'signIn' | 'signUp' | 'confirm' | 'forgot';

function Tagline() {
  const { t } = useTranslation();
  const [state, setState] = useState<TaglineState>({ index: 0, shown: 0, phase: 'typing' });
  const text = t(TAGLINE_KEYS[state.index]!);
  const [delay, setDelay] = useState(TYPE_MS);
  useEffect(() => {
    const timer = setTimeout(() => {
      const next = nextTagline(state, text.length, TAGLINE_KEYS.length);
      setState(next.state);
      setDelay(next.delay);
    }, delay);
    return () => clearTimeout(timer);
  }, [state, text.length, delay]);
  return (
    <p className="auth-tagline" aria-hidden="true">
      {text.slice(0, state.shown)}
      <span className="auth-caret" />
    </p>
  );
}

function ErrorText({ error, email }: { error: MappedError | null; email: string }) {
  const { t } = useTranslation();
  const { resendConfirmation } = useAuth();
  if (!error) return null;
  return (
    <div className="auth-error" role="alert" data-testid="auth-error">
      <span>{error.key ? t(error.key, error.values) : error.text}</span>
      {error.offerResend && (
        <Button
          variant="secondary"
          size="sm"
          onClick={() => void resendConfirmation(email).catch(() => {})}
        >
          {t('auth.resendConfirmation')}
        </Button>
      )}
    </div>
  );
}

function SignInForm({ onForgot }: { onForgot: () => void }) {
  const { t } = useTranslation();
  const { signIn } = useAuth();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<MappedError | null>(null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await signIn(email, password);
    } catch (failure) {
      setError(mapAuthError(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="auth-form" onSubmit={(event) => void submit(event)} data-testid="sign-in-form">
      <TextField
        label={t('auth.email')}
        type="email"
        autoComplete="email"
        value={email}
        onChange={(e) => setEmail(e.target.value)}
        required
        name="email"
      />
      <PasswordField
        label={t('auth.password')}
        autoComplete="current-password"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
        required
        name="password"
        showLabel={t('auth.showPassword')}
        hideLabel={t('auth.hidePassword')}
      />
      <div className="auth-row-end">
        <button type="button" className="link-btn" onClick={onForgot} data-testid="forgot-password">
          {t('auth.forgotPassword')}
        </button>
      </div>
      <ErrorText error={error} email={email} />
      <Button
        variant="primary"
        type="submit"
        fullWidth
        disabled={busy}
        data-testid="sign-in-submit"
      >
        {busy ? t('auth.signingIn') : t('auth.signIn')}
      </Button>
    </form>
  );
}

function SignUpForm({
  onConfirmationRequired,
}: {
  onConfirmationRequired: (email: string) => void;
}) {
  const { t } = useTranslation();
  const { signUp } = useAuth();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<MappedError | null>(null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    if (password !== confirmation)
      return setError({ key: 'auth.passwordsDoNotMatch', offerResend: false });
    if (password.length < MIN_PASSWORD_LENGTH)
      return setError({ key: 'auth.passwordTooShort', offerResend: false });
    setBusy(true);
    try {
      const { confirmationRequired } = await signUp(email, password, confirmation);
      if (confirmationRequired) onConfirmationRequired(email);
    } catch (failure) {
      setError(mapAuthError(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="auth-form" onSubmit={(event) => void submit(event)} data-testid="sign-up-form">
      <TextField
        label={t('auth.email')}
        type="email"
        autoComplete="email"
        value={email}
        onChange={(e) => setEmail(e.target.value)}
        required
        name="email"
      />
      <PasswordField
        label={t('auth.password')}
        autoComplete="new-password"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
        required
        name="password"
        showLabel={t('auth.showPassword')}
        hideLabel={t('auth.hidePassword')}
      />
      <PasswordStrengthMeter password={password} />
      <PasswordField
        label={t('auth.confirmPassword')}
        autoComplete="new-password"
        value={confirmation}
        onChange={(e) => setConfirmation(e.target.value)}
        required
        name="confirmation"
        showLabel={t('auth.showPassword')}
        hideLabel={t('auth.hidePassword')}
      />
      <ErrorText error={error} email={email} />
      <Button
        variant="primary"
        type="submit"
        fullWidth
        disabled={busy}
        data-testid="sign-up-submit"
      >
        {busy ? t('auth.creatingAccount') : t('auth.createAccount')}
      </Button>
    </form>
  );
}

function ConfirmationScreen({ email, onBack }: { email: string; onBack: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="auth-confirm" data-testid="confirmation-screen">
      <MailCheck size={32} className="auth-confirm-icon" aria-hidden="true" />
      <h3>{t('auth.checkEmail')}</h3>
      <p>{t('auth.sentConfirmationTo')}</p>
      <p className="auth-email">{email}</p>
      <p className="auth-muted">{t('auth.clickLinkThenSignIn')}</p>
      <Button variant="secondary" fullWidth onClick={onBack}>
        {t('auth.backToSignIn')}
      </Button>
    </div>
  );
}

function ForgotPassword({ onDone, onBack }: { onDone: () => void; onBack: () => void }) {
  const { t } = useTranslation();
  const auth = useAuth();
  const [step, setStep] = useState<1 | 2 | 3>(1);
  const [email, setEmail] = useState('');
  const [hint, setHint] = useState('');
  const [code, setCode] = useState('');
  const [expiresAt, setExpiresAt] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (step !== 2) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [step]);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      const unreachable = mapServiceFailure(failure);
      setError(
        unreachable?.key
          ? t(unreachable.key, unreachable.values)
          : failure instanceof Error && failure.message
            ? failure.message
            : t('auth.authFailed'),
      );
    } finally {
      setBusy(false);
    }
  };
  const requestCode = () =>
    run(async () => {
      const answer = await auth.requestPasswordOtp(email);
      setHint(answer.emailHint || email);
      setExpiresAt(Date.now() + answer.expiresIn * 1000);
      setNow(Date.now());
      setCode('');
      setStep(2);
    });
  const left = countdown(expiresAt, now);

  return (
    <div className="auth-form" data-testid={`reset-step-${step}`}>
      <div className="auth-steps" aria-hidden="true">
        {[1, 2, 3].map((n) => (
          <span key={n} className="auth-step" data-done={n <= step ? '' : undefined} />
        ))}
      </div>
      <button
        type="button"
        className="link-btn auth-back"
        onClick={() => (step === 1 ? onBack() : setStep((step - 1) as 1 | 2))}
        data-testid="reset-back"
      >
        <ArrowLeft size={14} aria-hidden="true" />
        {t('auth.back')}
      </button>
      {step === 1 && (
        <form className="auth-form" onSubmit={(e) => (e.preventDefault(), void requestCode())}>
          <p className="auth-muted">{t('auth.resetIntro')}</p>
          <TextField
            label={t('auth.email')}
            type="email"
            value={email}
            onChange={(e) => setEmail(e.target.value)}
            required
            name="email"
          />
          {error && (
            <div className="auth-error" role="alert">
              {error}
            </div>
          )}
          <Button variant="primary" type="submit" fullWidth disabled={busy} data-testid="send-code">
            {t('auth.sendCode')}
          </Button>
        </form>
      )}
      {step === 2 && (
        <form
          className="auth-form"
          onSubmit={(e) => {
            e.preventDefault();
            void run(async () => {
              await auth.verifyPasswordOtp(email, code);
              setStep(3);
            });
          }}
        >
          <div className="auth-notice">
            <strong>{t('auth.codeSentTitle')}</strong>
            <span>{t('auth.checkInboxFor', { email: hint })}</span>
          </div>
          <TextField
            label={t('auth.verificationCode')}
            inputMode="numeric"
            autoComplete="one-time-code"
            className="code-field"
            value={code}
            onChange={(e) => setCode(codeDigits(e.target.value))}
            name="code"
            data-testid="code-input"
          />
          <div className="auth-countdown tabular" data-testid="code-countdown">
            {left ? (
              t('auth.codeExpiresIn', left)
            ) : (
              <button
                type="button"
                className="link-btn"
                onClick={() => void requestCode()}
                data-testid="resend-code"
              >
                {t('auth.resendCode')}
              </button>
            )}
          </div>
          {error && (
            <div className="auth-error" role="alert">
              {error}
            </div>
          )}
          <Button
            variant="primary"
            type="submit"
            fullWidth
            disabled={busy || code.length !== 6}
            data-testid="verify-code"
          >
            {t('auth.verifyCode')}
          </Button>
        </form>
      )}
      {step === 3 && (
        <form
          className="auth-form"
          onSubmit={(e) => {
            e.preventDefault();
            void run(async () => {
              await auth.resetPasswordWithOtp(password, confirmation);
              onDone();
            });
          }}
        >
          <p className="auth-success">{t('auth.codeVerified')}</p>
          <PasswordField
            label={t('auth.newPassword')}
            autoComplete="new-password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            name="password"
            showLabel={t('auth.showPassword')}
            hideLabel={t('auth.hidePassword')}
          />
          <PasswordStrengthMeter password={password} />
          <PasswordField
            label={t('auth.confirmPassword')}
            autoComplete="new-password"
            value={confirmation}
            onChange={(e) => setConfirmation(e.target.value)}
            name="confirmation"
            showLabel={t('auth.showPassword')}
            hideLabel={t('auth.hidePassword')}
          />
          {error && (
            <div className="auth-error" role="alert">
              {error}
            </div>
          )}
          <Button
            variant="primary"
            type="submit"
            fullWidth
            disabled={busy}
            data-testid="reset-password"
          >
            {t('auth.resetPassword')}
          </Button>
        </form>
      )}
    </div>
  );
}

// The sign-in dialog; the user cannot close it.
export function AuthModal({ open }: { open: boolean }) {
  const { t } = useTranslation();
  const [view, setView] = useState<View>('signIn');
  const [formKey, setFormKey] = useState(0);
  const [confirmEmail, setConfirmEmail] = useState('');
  const show = (next: View) => {
    setView(next);
    setFormKey((key) => key + 1);
  };
  const tabValue = view === 'signUp' ? 'signUp' : 'signIn';

  return (
    <Dialog
      open={open}
      title={t('auth.title')}
      description={t('auth.subtitle')}
      icon={<Logo size={40} />}
      headerAction={<LanguagePicker />}
      testId="auth-modal"
    >
      <Tagline />
      {view === 'confirm' ? (
        <ConfirmationScreen email={confirmEmail} onBack={() => show('signIn')} />
      ) : view === 'forgot' ? (
        <ForgotPassword key={formKey} onBack={() => show('signIn')} onDone={() => show('signIn')} />
      ) : (
        <TabsRoot value={tabValue} onValueChange={(value) => show(value as View)}>
          <TabList
            label={t('auth.title')}
            items={[
              { id: 'signIn', label: t('auth.signIn') },
              { id: 'signUp', label: t('auth.signUp') },
            ]}
          />
          <TabPanel value="signIn" className="auth-panel">
            <SignInForm key={formKey} onForgot={() => show('forgot')} />
          </TabPanel>
          <TabPanel value="signUp" className="auth-panel">
            <SignUpForm
              key={formKey}
              onConfirmationRequired={(email) => {
                setConfirmEmail(email);
                setView('confirm');
              }}
            />
          </TabPanel>
        </TabsRoot>
      )}
    </Dialog>
  );
}

import { BadgeCheck, Cpu, LogOut, ShieldCheck, Stethoscope } from 'lucide-react';
import { useEffect, useMemo, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card, notify, PasswordField, SettingRow, Switch } from '../../components';
import { setLlmEngine } from '../local-ai';
import { SystemDiagnosticsDialog, type CheckDeps } from '../telemetry/lazy';
import { getUpdateChannel, setUpdateChannel } from '../updater';
import { checkBackendHealth, cloud } from '../../services/cloud';
import { invoke } from '../../services/ipc';
import { APP_EDITION } from '../../services/edition';
import { useAuth } from '../../session/auth/AuthContext';
import { MIN_PASSWORD_LENGTH } from '../../session/auth/controller';
import { useOpenSignIn } from '../../session/auth/Gates';
import { PasswordStrengthMeter } from '../../session/auth/PasswordStrengthMeter';
import { useRecordingState } from '../../session/recording/RecordingState';

type Channel = 'stable' | 'rc';

function ChangePassword() {
  const { t } = useTranslation();
  const { changePassword } = useAuth();
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    if (!password || !confirmation) return setError(t('account.bothRequired'));
    if (password.length < MIN_PASSWORD_LENGTH) return setError(t('account.passwordTooShort'));
    if (password !== confirmation) return setError(t('account.passwordsDoNotMatch'));
    setBusy(true);
    try {
      await changePassword(password, confirmation);
      setPassword('');
      setConfirmation('');
    } catch (failure) {
      setError(
        failure instanceof Error && failure.message
          ? failure.message
          : t('account.changePasswordFailed'),
      );
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="change-password"
      onSubmit={(event) => void submit(event)}
      data-testid="change-password"
    >
      <PasswordField
        label={t('account.newPassword')}
        autoComplete="new-password"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
        showLabel={t('auth.showPassword')}
        hideLabel={t('auth.hidePassword')}
      />
      <PasswordStrengthMeter password={password} />
      <PasswordField
        label={t('account.confirmPassword')}
        autoComplete="new-password"
        value={confirmation}
        onChange={(e) => setConfirmation(e.target.value)}
        showLabel={t('auth.showPassword')}
        hideLabel={t('auth.hidePassword')}
      />
      {error && (
        <p className="field-error" role="alert">
          {error}
        </p>
      )}
      <div>
        <Button variant="secondary" type="submit" disabled={busy}>
          {t('account.changePassword')}
        </Button>
      </div>
    </form>
  );
}

// What the diagnostics checks read and call.
function diagnosticsDeps(signedIn: boolean): CheckDeps {
  const { settings } = cloud();
  return {
    invoke,
    isSignedIn: () => signedIn,
    isOnline: () => navigator.onLine,
    backendReachable: (force) => checkBackendHealth(force),
    backendUrl: settings.backendUrl,
    accountUrl: settings.accountServiceUrl,
    aiCloudUrl: settings.aiCloudUrl,
    localStorage: window.localStorage,
    toast: (text) => notify.success(text),
    warn: (...args) => console.warn(...args),
  };
}

export function AccountTab() {
  const { t } = useTranslation();
  const auth = useAuth();
  const openSignIn = useOpenSignIn();
  const { forceCloudMode, setForceCloudMode } = useRecordingState();
  const [channel, setChannel] = useState<Channel>('stable');
  const [signingOut, setSigningOut] = useState(false);
  const [diagnosticsOpen, setDiagnosticsOpen] = useState(false);
  const signedIn = auth.user !== null;
  const checkDeps = useMemo(() => diagnosticsDeps(signedIn), [signedIn]);

  useEffect(() => {
    getUpdateChannel().then(
      (value) => setChannel(value === 'rc' ? 'rc' : 'stable'),
      (error: unknown) => console.error('[AccountSettings] getUpdateChannel failed:', error),
    );
    setLlmEngine('tessalune').catch((error: unknown) =>
      console.error('[AccountSettings] setLlmEngine failed:', error),
    );
  }, []);

  if (!auth.user) {
    return (
      <div className="settings-column">
        <Card data-testid="account-signed-out">
          <h3 className="setting-title">{t('account.title')}</h3>
          <p className="setting-description">{t('account.signInPrompt')}</p>
          <div>
            <Button variant="primary" onClick={openSignIn} data-testid="account-sign-in">
              {t('account.signInButton')}
            </Button>
          </div>
        </Card>
      </div>
    );
  }

  const changeChannel = async (next: Channel) => {
    try {
      await setUpdateChannel(next);
      setChannel(next);
      auth.syncSettingsToCloud();
      notify.success(
        t('account.channelSet', { channel: next === 'rc' ? t('account.rc') : t('account.stable') }),
      );
    } catch (error) {
      console.error('[AccountSettings] setUpdateChannel failed:', error);
      notify.error(t('account.channelFailed'));
    }
  };
  const changeForceCloud = async (on: boolean) => {
    try {
      await setForceCloudMode(on);
      notify.success(on ? t('account.forceCloudOn') : t('account.forceCloudOff'));
    } catch (error) {
      console.error('[AccountSettings] forceCloudMode failed:', error);
    }
  };
  const signOut = async () => {
    setSigningOut(true);
    try {
      await auth.signOut();
    } catch {
      // the sign-in state has said what failed; the button can be pressed again
    } finally {
      setSigningOut(false);
    }
  };

  return (
    <div className="settings-column" data-testid="account-signed-in">
      <Card>
        <div className="setting-row">
          <div className="setting-text">
            <h3 className="setting-title" data-testid="account-email">
              {auth.user.email}
            </h3>
            {auth.user.confirmedAt && (
              <span className="verified">
                <BadgeCheck size={14} aria-hidden="true" />
                {t('account.verified')}
              </span>
            )}
          </div>
          <Button
            variant="secondary"
            icon={<LogOut size={16} />}
            onClick={() => void signOut()}
            disabled={signingOut}
            data-testid="sign-out"
          >
            {signingOut ? t('account.signingOut') : t('account.signOut')}
          </Button>
        </div>
      </Card>
      <SettingRow
        title={t('account.updateChannel')}
        description={channel === 'rc' ? t('account.rcDesc') : t('account.stableDesc')}
        control={
          <>
            <span className="setting-state">
              {channel === 'rc' ? t('account.rc') : t('account.stable')}
            </span>
            <Switch
              checked={channel === 'rc'}
              label={t('account.updateChannel')}
              onCheckedChange={(on) => void changeChannel(on ? 'rc' : 'stable')}
            />
          </>
        }
      >
        {channel === 'rc' && <div className="banner banner-warning">{t('account.rcWarning')}</div>}
      </SettingRow>
      <SettingRow
        title={
          <span className="title-with-icon">
            <Cpu size={16} aria-hidden="true" />
            {t('account.engineName')}
          </span>
        }
        description={t('account.engineDesc')}
      >
        {APP_EDITION === 'hybrid' && (
          <div className="setting-subrow">
            <span className="setting-subrow-label">{t('account.forceCloud')}</span>
            <div className="setting-control">
              <span className="setting-state">
                {forceCloudMode ? t('account.cloud') : t('account.local')}
              </span>
              <Switch
                checked={forceCloudMode}
                label={t('account.forceCloud')}
                onCheckedChange={(on) => void changeForceCloud(on)}
              />
            </div>
          </div>
        )}
        {APP_EDITION === 'hybrid' && forceCloudMode && (
          <div className="banner banner-warning">{t('account.forceCloudNote')}</div>
        )}
      </SettingRow>
      <SettingRow
        title={
          <span className="title-with-icon">
            <Stethoscope size={16} aria-hidden="true" />
            {t('account.diagnostics')}
          </span>
        }
        description={t('account.diagnosticsDesc')}
        control={
          <Button variant="secondary" onClick={() => setDiagnosticsOpen(true)}>
            {t('account.runDiagnostics')}
          </Button>
        }
      />
      <SystemDiagnosticsDialog
        open={diagnosticsOpen}
        onOpenChange={setDiagnosticsOpen}
        deps={checkDeps}
      />
      <SettingRow
        title={
          <span className="title-with-icon">
            <ShieldCheck size={16} aria-hidden="true" />
            {t('account.security')}
          </span>
        }
      >
        <ChangePassword />
      </SettingRow>
    </div>
  );
}

export type DeepLinkKind = 'email-confirmed' | 'welcome-back' | 'password-reset-success';

export interface DeepLinkDeps {
  notify: (text: string) => void;
  t: (key: string) => string;
  track: (event: string, properties?: Record<string, string>) => void;
  log: Pick<Console, 'log' | 'error'>;
}

// The kind of link a "deep-link" payload (the received URL list as text) names, or null.
export function deepLinkKind(payload: string): DeepLinkKind | null {
  if (payload.includes('email-confirmed')) return 'email-confirmed';
  if (payload.includes('welcome-back')) return 'welcome-back';
  if (payload.includes('password-reset-success')) return 'password-reset-success';
  return null;
}

// Reacts to one "deep-link" event. The link can carry confirmation or reset codes, so neither
// the log line nor the usage event holds it: only the kind it matched.
export function handleDeepLink(payload: unknown, deps: DeepLinkDeps): void {
  try {
    const text = typeof payload === 'string' ? payload : JSON.stringify(payload ?? '');
    const kind = deepLinkKind(text);
    deps.log.log('[App.tsx] Deep link received:', kind ?? 'unrecognised');
    deps.track('deep_link_opened', { kind: kind ?? 'other' });
    switch (kind) {
      case 'email-confirmed':
        deps.notify(deps.t('auth.emailConfirmed'));
        deps.track('deep_link_email_confirmed');
        break;
      case 'welcome-back':
        deps.notify(deps.t('auth.welcomeBack'));
        break;
      case 'password-reset-success':
        deps.notify(deps.t('auth.passwordResetLink'));
        deps.track('deep_link_password_reset');
        break;
      case null:
        break;
    }
  } catch (error) {
    deps.log.error('[App.tsx] Error handling deep link:', String(error));
  }
}

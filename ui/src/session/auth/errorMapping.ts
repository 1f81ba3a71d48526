import { failureKind, serverStatusOf } from '../../services/account';

// What the sign-in dialog shows for a failed sign-in or sign-up, the first rule that fits.
export interface MappedError {
  key?: string;
  values?: Record<string, string | number>;
  text?: string;
  offerResend: boolean;
}

// A failure of the connection or of the service itself, said in words with what to try; null
// when the service answered (its refusal is the caller's to map). The raw cause is logged by
// the sign-in state, not shown.
export function mapServiceFailure(error: unknown): MappedError | null {
  if (failureKind(error) !== 'unreachable') return null;
  const status = serverStatusOf(error);
  if (status !== null) return { key: 'auth.serviceFailed', values: { status }, offerResend: false };
  const timedOut = (error as { status?: unknown } | null)?.status === 408;
  return { key: timedOut ? 'auth.serviceTimedOut' : 'auth.serviceUnreachable', offerResend: false };
}

export function mapAuthError(error: unknown): MappedError {
  const failure = mapServiceFailure(error);
  if (failure) return failure;
  const record =
    typeof error === 'object' && error !== null ? (error as Record<string, unknown>) : {};
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  const code = String(record['code'] ?? '');
  const lower = message.toLowerCase();
  if (/invalid|incorrect|credentials/.test(lower))
    return { key: 'auth.invalidCredentials', offerResend: false };
  if (code === '106' || lower.includes('confirmation'))
    return { key: 'auth.confirmEmailFirst', offerResend: true };
  if (code === '105')
    return message
      ? { text: message, offerResend: false }
      : { key: 'auth.validationFailed', offerResend: false };
  if (lower.includes('exists') || lower.includes('taken'))
    return { key: 'auth.accountExists', offerResend: false };
  return message
    ? { text: message, offerResend: false }
    : { key: 'auth.authFailed', offerResend: false };
}

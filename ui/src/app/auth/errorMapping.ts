// What the sign-in dialog shows for a failed sign-in or sign-up, the first rule that fits.
export interface MappedError {
  key?: string;
  text?: string;
  offerResend: boolean;
}

export function mapAuthError(error: unknown): MappedError {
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

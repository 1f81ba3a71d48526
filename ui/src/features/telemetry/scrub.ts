// Removes secrets from texts that leave the machine, by the rules the native side uses:
// authorization and bearer values, x-api-key values, query values named key, token, code,
// access_token or refresh_token, and strings shaped like a JWT or a provider's API key.
export const REDACTED = '[redacted]';

const RULES: Array<[RegExp, string]> = [
  [
    /((?:proxy-)?authorization|x-api-key)(["']?\s*[:=]\s*["']?)(?:(?:bearer|basic|token)\s+)?[^\s"',;&]+/gi,
    `$1$2${REDACTED}`,
  ],
  [/\bbearer\s+[A-Za-z0-9._~+/=-]+/gi, `Bearer ${REDACTED}`],
  [
    /([?&;#](?:key|token|code|access_token|refresh_token|api_key|apikey)=)[^&#\s"']*/gi,
    `$1${REDACTED}`,
  ],
  [/\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*/g, REDACTED],
  [
    /\b(?:sk-[A-Za-z0-9_-]{16,}|AKIA[0-9A-Z]{16}|gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|xox[abprs]-[A-Za-z0-9-]{10,}|AIza[0-9A-Za-z_-]{30,}|hf_[A-Za-z0-9]{20,}|gsk_[A-Za-z0-9]{20,})/g,
    REDACTED,
  ],
];

const SECRET_KEYS = new Set([
  'authorization',
  'proxy-authorization',
  'x-api-key',
  'api_key',
  'apikey',
  'key',
  'token',
  'access_token',
  'refresh_token',
  'password',
  'secret',
]);

export function scrub(text: string): string {
  return RULES.reduce((out, [pattern, replacement]) => out.replace(pattern, replacement), text);
}

// Every string in a value, object keys included; a key naming a secret loses its whole value.
export function scrubValue(value: unknown): unknown {
  if (typeof value === 'string') return scrub(value);
  if (Array.isArray(value)) return value.map(scrubValue);
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) {
      out[scrub(key)] = SECRET_KEYS.has(key.toLowerCase()) ? REDACTED : scrubValue(item);
    }
    return out;
  }
  return value;
}

// An address without its query and fragment (the launch address carries the session token).
export function withoutQuery(url: string): string {
  return url.replace(/[?#].*$/s, '');
}

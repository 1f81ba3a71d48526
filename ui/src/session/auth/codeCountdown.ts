// Keeps the digits of a typed one-time code, at most six.
export function codeDigits(input: string): string {
  return input.replace(/\D/g, '').slice(0, 6);
}

// Minutes and two-digit seconds left until `expiresAt`, or null once it has passed.
export function countdown(
  expiresAt: number,
  now: number,
): { minutes: string; seconds: string } | null {
  const left = Math.ceil((expiresAt - now) / 1000);
  if (left <= 0) return null;
  return { minutes: String(Math.floor(left / 60)), seconds: String(left % 60).padStart(2, '0') };
}

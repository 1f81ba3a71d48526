// Checks of native replies whose shape a screen relies on: a reply of another shape rejects
// like a failed call, with "<command>: unexpected reply", instead of breaking the screen later.

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function checkedReply<T>(
  command: string,
  value: unknown,
  hasShape: (value: unknown) => value is T,
): T {
  if (!hasShape(value)) throw `${command}: unexpected reply`;
  return value;
}

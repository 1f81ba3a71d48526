import { invoke } from './ipc';

// Usage events and the user identity, fire-and-forget: a failure is logged and never reaches
// the caller. Properties are texts; tokens and e-mail addresses never go in them.
export function track(eventName: string, properties: Record<string, string> = {}): void {
  invoke('track_event', { eventName, properties }).catch((error: unknown) =>
    console.warn('[Analytics] track failed:', eventName, String(error)),
  );
}

export function identify(userId: string, properties: Record<string, string> = {}): void {
  invoke('identify_user', { userId, properties }).catch((error: unknown) =>
    console.warn('[Analytics] identify failed:', String(error)),
  );
}

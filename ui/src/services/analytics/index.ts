import { Analytics } from './Analytics';

// Usage events and the user identity through the analytics facade, fire-and-forget: a failure
// is logged there and never reaches the caller. Properties are texts; tokens and e-mail
// addresses never go in them.
export function track(eventName: string, properties: Record<string, string> = {}): void {
  void Analytics.track(eventName, properties);
}

// The signed-in account's identity; it outlasts the launch's anonymous one.
export function identify(userId: string, properties: Record<string, string> = {}): void {
  void Analytics.identifyAccount(userId, properties);
}

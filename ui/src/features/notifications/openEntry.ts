import { createContext } from 'react';
import { isInterfaceRoute } from './state';
import type { NotificationRecord } from './types';

// Where a briefing entry's metadata goes when it is opened: the action-items feature's
// briefing cache, once that feature provides it.
export const BriefingCacheContext = createContext<((briefing: unknown) => void) | null>(null);

export interface FollowDeps {
  navigate: (to: string) => void;
  cacheBriefing: ((briefing: unknown) => void) | null;
  // "[NotificationPanel]" or "[NotificationsPage]".
  tag: string;
}

// Opens what an entry points to: its briefing into the cache, then its route. A link that
// leaves the interface is refused.
export function followEntry(entry: NotificationRecord, deps: FollowDeps): void {
  if (entry.category === 'briefing' && entry.metadata) {
    try {
      deps.cacheBriefing?.(JSON.parse(entry.metadata) as unknown);
    } catch (error) {
      console.error(`${deps.tag} Failed to parse briefing metadata:`, error);
    }
  }
  if (!entry.actionUrl) return;
  if (isInterfaceRoute(entry.actionUrl)) {
    deps.navigate(entry.actionUrl);
  } else {
    console.warn(`${deps.tag} Refused a link outside the interface:`, entry.actionUrl);
  }
}

import { useCallback, useMemo } from 'react';

import { useSidebar } from '../library';
import type { TitleOf } from './listing';

// Meeting titles by id, from the sidebar's meeting list.
export function useMeetingTitles(): TitleOf {
  const { meetings } = useSidebar();
  const titles = useMemo(() => new Map(meetings.map((m) => [m.id, m.title])), [meetings]);
  return useCallback((meetingId: string) => titles.get(meetingId), [titles]);
}

// Reloads the page-wide list and count.
export function reloadAll(value: {
  refetchItems: () => Promise<void>;
  refetchOpenCount: () => Promise<void>;
}): void {
  void value.refetchItems();
  void value.refetchOpenCount();
}

import { useEffect, useState } from 'react';
import { createFeedService, getDashboardStats } from './api';
import {
  FEED_RELOAD_MS,
  INITIAL_FEED,
  loadFeed,
  type DashboardFeedService,
  type DashboardStats,
  type FeedState,
} from './dashboardData';

// Once per showing of the page; a failure leaves the values absent.
export function useDashboardStats(load: () => Promise<DashboardStats> = getDashboardStats) {
  const [stats, setStats] = useState<DashboardStats | null>(null);
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    let live = true;
    load()
      .then(
        (value) => live && setStats(value),
        (error: unknown) => console.error('Failed to load dashboard stats:', error),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [load]);
  return { stats, loading };
}

const defaultFeed = createFeedService();

// The feed, loaded when the page is shown and every hour while it stays.
export function useDashboardFeed(service: DashboardFeedService = defaultFeed): FeedState {
  const [state, setState] = useState<FeedState>(INITIAL_FEED);
  useEffect(() => {
    let live = true;
    let current = INITIAL_FEED;
    const load = () => {
      current = { ...current, loading: true, error: null };
      setState(current);
      void loadFeed(service, current).then((next) => {
        if (!live) return;
        current = next;
        setState(next);
      });
    };
    load();
    const timer = setInterval(load, FEED_RELOAD_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [service]);
  return state;
}

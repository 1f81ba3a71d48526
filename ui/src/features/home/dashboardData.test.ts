// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getDashboardStats } from './api';
import {
  FEED_RELOAD_MS,
  INITIAL_FEED,
  loadFeed,
  showsFeedError,
  type DashboardFeedService,
  type GitHubIssue,
  type GitHubMilestone,
} from './dashboardData';
import { useDashboardFeed } from './useDashboard';

const issue = (id: number, state: string): GitHubIssue => ({
  id,
  number: id,
  title: `issue ${id}`,
  state,
  html_url: '',
});
const milestone: GitHubMilestone = {
  id: 1,
  title: 'm',
  state: 'open',
  open_issues: 1,
  closed_issues: 0,
  html_url: '',
};

function service(answers: {
  issues?: GitHubIssue[] | string;
  milestones?: GitHubMilestone[] | string;
  releases?: [] | string;
}): DashboardFeedService {
  const answer = <T>(value: T | string | undefined) =>
    typeof value === 'string' ? Promise.reject(value) : Promise.resolve((value ?? []) as T);
  return {
    getKnownIssues: vi.fn(() => answer(answers.issues)),
    getMilestones: vi.fn(() => answer(answers.milestones)),
    getReleases: vi.fn(() => answer(answers.releases)),
  };
}

afterEach(() => vi.useRealTimers());

describe('the dashboard feed', () => {
  it('issues with milestones failing: the tabs have their lists, no error card', async () => {
    const state = await loadFeed(
      service({
        issues: [issue(1, 'open'), issue(2, 'open'), issue(3, 'closed')],
        milestones: 'HTTP 502',
      }),
      INITIAL_FEED,
    );
    expect(state).toMatchObject({ loading: false, error: null, milestones: [] });
    expect(state.issues).toHaveLength(3);
    expect(showsFeedError(state)).toBe(false);
  });

  it('a failed list keeps the previous one; the error card shows only while all are empty', async () => {
    const all = service({ issues: 'Proxy not configured', milestones: 'x', releases: 'y' });
    const empty = await loadFeed(all, INITIAL_FEED);
    expect(empty.error).toBe('Proxy not configured');
    expect(showsFeedError(empty)).toBe(true);
    const kept = await loadFeed(all, { ...empty, milestones: [milestone] });
    expect(kept.milestones).toEqual([milestone]);
    expect(showsFeedError(kept)).toBe(false);
  });

  it('reloads every hour while shown, and the cards come back after a failed first load', async () => {
    vi.useFakeTimers();
    let fail = true;
    const feed: DashboardFeedService = {
      getKnownIssues: vi.fn(() =>
        fail ? Promise.reject('down') : Promise.resolve([issue(1, 'open')]),
      ),
      getMilestones: vi.fn(() => Promise.reject('down')),
      getReleases: vi.fn(() => Promise.reject('down')),
    };
    const { result, unmount } = renderHook(() => useDashboardFeed(feed));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(showsFeedError(result.current)).toBe(true);
    fail = false;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(FEED_RELOAD_MS);
    });
    expect(feed.getKnownIssues).toHaveBeenCalledTimes(2);
    expect(showsFeedError(result.current)).toBe(false);
    expect(result.current.issues).toHaveLength(1);
    unmount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(FEED_RELOAD_MS);
    });
    expect(feed.getKnownIssues).toHaveBeenCalledTimes(2);
  });
});

describe('the statistics', () => {
  it('reads the six values and treats absent ones as 0', async () => {
    const stats = await getDashboardStats(async () => ({
      total_meetings: 4,
      total_recording_hours: 0.5,
    }));
    expect(stats).toEqual({
      total_meetings: 4,
      meetings_this_week: 0,
      meetings_this_month: 0,
      total_recording_hours: 0.5,
      recording_hours_this_week: 0,
      recording_hours_this_month: 0,
    });
  });
});

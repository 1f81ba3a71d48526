// The dashboard's statistics and feed over their commands.

export interface DashboardStats {
  total_meetings: number;
  meetings_this_week: number;
  meetings_this_month: number;
  total_recording_hours: number;
  recording_hours_this_week: number;
  recording_hours_this_month: number;
}

export const EMPTY_STATS: DashboardStats = {
  total_meetings: 0,
  meetings_this_week: 0,
  meetings_this_month: 0,
  total_recording_hours: 0,
  recording_hours_this_week: 0,
  recording_hours_this_month: 0,
};

export interface GitHubRelease {
  id: number;
  tag_name: string;
  name?: string | null;
  body?: string | null;
  html_url: string;
  published_at?: string | null;
}

export interface GitHubIssue {
  id: number;
  number: number;
  title: string;
  body?: string | null;
  state: string;
  html_url: string;
}

export interface GitHubMilestone {
  id: number;
  title: string;
  description?: string | null;
  state: string;
  open_issues: number;
  closed_issues: number;
  html_url: string;
}

export interface DashboardFeedService {
  getKnownIssues(): Promise<GitHubIssue[]>;
  getMilestones(): Promise<GitHubMilestone[]>;
  getReleases(): Promise<GitHubRelease[]>;
}

export interface FeedState {
  releases: GitHubRelease[];
  issues: GitHubIssue[];
  milestones: GitHubMilestone[];
  loading: boolean;
  error: string | null;
}

export const INITIAL_FEED: FeedState = {
  releases: [],
  issues: [],
  milestones: [],
  loading: true,
  error: null,
};
export const FEED_RELOAD_MS = 3_600_000;

// One load: all three at once. A failed list keeps the previous one; only the known
// issues' failure is recorded as the error.
export async function loadFeed(
  service: DashboardFeedService,
  previous: FeedState,
): Promise<FeedState> {
  const [issues, milestones, releases] = await Promise.allSettled([
    service.getKnownIssues(),
    service.getMilestones(),
    service.getReleases(),
  ]);
  return {
    issues: issues.status === 'fulfilled' ? issues.value : previous.issues,
    milestones: milestones.status === 'fulfilled' ? milestones.value : previous.milestones,
    releases: releases.status === 'fulfilled' ? releases.value : previous.releases,
    error: issues.status === 'rejected' ? String(issues.reason) : null,
    loading: false,
  };
}

// The error card stands in for the updates only while nothing at all is there to show.
export function showsFeedError(state: FeedState): boolean {
  return (
    state.error !== null &&
    state.releases.length === 0 &&
    state.issues.length === 0 &&
    state.milestones.length === 0
  );
}

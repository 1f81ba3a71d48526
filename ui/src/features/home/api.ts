import { invoke as defaultInvoke, type Invoke } from '../../services/ipc';
import type {
  DashboardFeedService,
  DashboardStats,
  GitHubIssue,
  GitHubMilestone,
  GitHubRelease,
} from './dashboardData';

const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

export async function getDashboardStats(invoke: Invoke = defaultInvoke): Promise<DashboardStats> {
  const raw = ((await invoke('api_get_dashboard_stats')) ?? {}) as Partial<DashboardStats>;
  const number = (value: unknown) =>
    typeof value === 'number' && Number.isFinite(value) ? value : 0;
  return {
    total_meetings: number(raw.total_meetings),
    meetings_this_week: number(raw.meetings_this_week),
    meetings_this_month: number(raw.meetings_this_month),
    total_recording_hours: number(raw.total_recording_hours),
    recording_hours_this_week: number(raw.recording_hours_this_week),
    recording_hours_this_month: number(raw.recording_hours_this_month),
  };
}

export function createFeedService(invoke: Invoke = defaultInvoke): DashboardFeedService {
  return {
    getKnownIssues: async () => list<GitHubIssue>(await invoke('github_get_known_issues')),
    getMilestones: async () => list<GitHubMilestone>(await invoke('github_get_milestones')),
    getReleases: async () => list<GitHubRelease>(await invoke('github_get_releases')),
  };
}

import type { DailyBriefing, ReviewBatch } from './types';

export type BriefingMode = 'game_plan' | 'themes' | 'stale';

// The state behind useActionItemsContext.
export interface ActionItemsState {
  pendingReview: ReviewBatch | null;
  briefingCache: Record<string, DailyBriefing>;
  activeBriefingMode: string;
  isExtracting: boolean;
}

export const initialState: ActionItemsState = {
  pendingReview: null,
  briefingCache: {},
  activeBriefingMode: 'game_plan',
  isExtracting: false,
};

// A briefing as the cache keeps it: the old "triage" name is the game plan, and a game plan
// without its first bucket is no analysis at all.
export function normalizeBriefing(briefing: DailyBriefing): DailyBriefing {
  const mode = briefing.mode === 'triage' ? 'game_plan' : briefing.mode;
  let analysis = briefing.analysis as (Record<string, unknown> & { type?: string }) | null;
  if (analysis && analysis.type === 'triage') analysis = { ...analysis, type: 'game_plan' };
  if (analysis && analysis.type === 'game_plan' && !Array.isArray(analysis['doNow']))
    analysis = null;
  return { ...briefing, mode, analysis: analysis as DailyBriefing['analysis'] };
}

export function cacheBriefing(state: ActionItemsState, briefing: DailyBriefing): ActionItemsState {
  const stored = normalizeBriefing(briefing);
  return {
    ...state,
    briefingCache: { ...state.briefingCache, [stored.mode]: stored },
    activeBriefingMode: stored.mode,
  };
}

// The stored mode as the panel shows it; `store` says the answer must be written back.
export function modeFromStored(answer: unknown): { mode: BriefingMode; store: boolean } | null {
  if (answer === 'triage') return { mode: 'game_plan', store: true };
  if (answer === 'game_plan' || answer === 'themes' || answer === 'stale') {
    return { mode: answer, store: false };
  }
  return null;
}

// The due reminder's toast title, or null when nothing is due.
export function dueReminderTitle(overdue: number, dueToday: number): string | null {
  const parts: string[] = [];
  if (overdue > 0) parts.push(`${overdue} overdue`);
  if (dueToday > 0) parts.push(`${dueToday} due today`);
  return parts.length ? `Action items: ${parts.join(' and ')}` : null;
}

// The toast after an extraction found items, or null for none.
export function extractedToastTitle(count: number): string | null {
  if (count <= 0) return null;
  return `Found ${count} ${count === 1 ? 'action item' : 'action items'}`;
}

// Up: low to medium to high, and high back to medium. Down: the mirror.
export function raisePriority(priority: string): string {
  return priority === 'low' ? 'medium' : priority === 'medium' ? 'high' : 'medium';
}

export function lowerPriority(priority: string): string {
  return priority === 'high' ? 'medium' : priority === 'medium' ? 'low' : 'medium';
}

// A stored `createdAt` is UTC "YYYY-MM-DD HH:MM:SS" without a zone; engines read that form
// differently, so it is read as UTC here.
export function parseStoredTime(text: string): Date {
  const match = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/.exec(text);
  if (!match) return new Date(text);
  const [, y, mo, d, h, mi, s] = match;
  return new Date(Date.UTC(+y!, +mo! - 1, +d!, +h!, +mi!, s ? +s : 0));
}

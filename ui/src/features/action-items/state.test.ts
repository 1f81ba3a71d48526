import { describe, expect, it } from 'vitest';

import {
  cacheBriefing,
  dueReminderTitle,
  extractedToastTitle,
  initialState,
  lowerPriority,
  modeFromStored,
  parseStoredTime,
  raisePriority,
} from './state';
import type { DailyBriefing } from './types';

const briefing = (mode: string, analysis: unknown): DailyBriefing => ({
  mode,
  greeting: 'Hi',
  sections: { overdueIds: [], dueTodayIds: [], staleIds: [], topPriorityIds: [] },
  analysis: analysis as DailyBriefing['analysis'],
  generatedAt: '2026-03-05T12:00:00+00:00',
});

describe('action items state', () => {
  it('caches briefings by mode with the old names mapped', () => {
    let state = cacheBriefing(initialState, briefing('triage', { type: 'triage', doNow: [] }));
    expect(state.activeBriefingMode).toBe('game_plan');
    expect(state.briefingCache['game_plan']?.analysis?.type).toBe('game_plan');
    state = cacheBriefing(state, briefing('game_plan', { type: 'game_plan', schedule: [] }));
    expect(state.briefingCache['game_plan']?.analysis).toBeNull();
    state = cacheBriefing(state, briefing('themes', { type: 'themes', clusters: [] }));
    expect(Object.keys(state.briefingCache).sort()).toEqual(['game_plan', 'themes']);
    expect(state.activeBriefingMode).toBe('themes');
  });

  it('reads the stored mode', () => {
    expect(modeFromStored('triage')).toEqual({ mode: 'game_plan', store: true });
    expect(modeFromStored('stale')).toEqual({ mode: 'stale', store: false });
    expect(modeFromStored('Themes')).toBeNull();
  });

  it('words the toasts', () => {
    expect(dueReminderTitle(2, 0)).toBe('Action items: 2 overdue');
    expect(dueReminderTitle(1, 3)).toBe('Action items: 1 overdue and 3 due today');
    expect(dueReminderTitle(0, 0)).toBeNull();
    expect(extractedToastTitle(1)).toBe('Found 1 action item');
    expect(extractedToastTitle(4)).toBe('Found 4 action items');
    expect(extractedToastTitle(0)).toBeNull();
  });

  it('moves priorities up and down', () => {
    expect(['low', 'medium', 'high', 'odd'].map(raisePriority)).toEqual([
      'medium',
      'high',
      'medium',
      'medium',
    ]);
    expect(['low', 'medium', 'high', 'odd'].map(lowerPriority)).toEqual([
      'medium',
      'low',
      'medium',
      'medium',
    ]);
  });

  it('reads stored times as UTC', () => {
    expect(parseStoredTime('2026-03-05 23:30:00').toISOString()).toBe('2026-03-05T23:30:00.000Z');
    expect(parseStoredTime('2026-03-05T23:30').toISOString()).toBe('2026-03-05T23:30:00.000Z');
  });
});

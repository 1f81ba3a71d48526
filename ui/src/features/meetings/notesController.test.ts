import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTOSAVE_DELAY_MS, NotesController, type StoredNotes } from './notesController';

const para = (text: string) => ({ type: 'paragraph', content: [{ type: 'text', text }] });

function setup(stored: Record<string, StoredNotes> = {}) {
  const saves: Array<{ meetingId: string; blocks: unknown[] }> = [];
  const tracked: Array<[string, Record<string, string>]> = [];
  let failSave = false;
  let releaseSave: (() => void) | null = null;
  let holdSaves = false;
  const controller = new NotesController({
    load: async (id) => {
      const notes = stored[id];
      if (!notes) throw new Error('no notes');
      return notes;
    },
    save: (meetingId, blocks) => {
      saves.push({ meetingId, blocks });
      if (failSave) return Promise.reject(new Error('disk full'));
      if (holdSaves)
        return new Promise((resolve) => {
          releaseSave = () => resolve({ updated_at: 'later' });
        });
      return Promise.resolve({ updated_at: `saved-${saves.length}` });
    },
    track: (event, props) => tracked.push([event, props]),
    setTimeout: (cb, ms) => setTimeout(cb, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
  return {
    controller,
    saves,
    tracked,
    failNextSaves: (on: boolean) => (failSave = on),
    hold: (on: boolean) => (holdSaves = on),
    release: () => releaseSave?.(),
  };
}

describe('NotesController', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('loads stored blocks, and a failed load counts as loaded without notes', async () => {
    const { controller } = setup({
      m1: { exists: true, content_json: JSON.stringify([para('hi')]), updated_at: 't1' },
    });
    await controller.open('m1');
    expect(controller.state).toMatchObject({ isLoaded: true, exists: true, updatedAt: 't1' });
    expect(controller.state.contentJson).toEqual([para('hi')]);
    await controller.open('m2');
    expect(controller.state).toMatchObject({ meetingId: 'm2', isLoaded: true, exists: false });
    expect(controller.state.contentJson).toBeNull();
  });

  it('autosaves 4 seconds after the last change, not before', async () => {
    const { controller, saves, tracked } = setup();
    await controller.open('m1');
    controller.changed([para('a')], true);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1000);
    controller.changed([para('ab')], true);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    expect(saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual([{ meetingId: 'm1', blocks: [para('ab')] }]);
    expect(controller.state).toMatchObject({ dirty: false, editedSinceLastGeneration: true });
    expect(tracked.find(([e]) => e === 'notepad_saved')?.[1]).toMatchObject({
      meeting_id: 'm1',
      word_count: '1',
    });
  });

  it('saves the first meeting’s notes when the user switches within the autosave delay', async () => {
    const { controller, saves } = setup();
    await controller.open('m1');
    controller.changed([para('first')], true);
    await vi.advanceTimersByTimeAsync(1000);
    await controller.open('m2');
    await vi.runAllTimersAsync();
    expect(saves).toEqual([{ meetingId: 'm1', blocks: [para('first')] }]);
    expect(controller.state).toMatchObject({ meetingId: 'm2', dirty: false, exists: false });
  });

  it('runs one save at a time and keeps a change made during it dirty', async () => {
    const t = setup();
    await t.controller.open('m1');
    t.hold(true);
    t.controller.changed([para('a')], true);
    const first = t.controller.flushPendingSave();
    t.controller.changed([para('ab')], true);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(t.saves).toHaveLength(1);
    t.hold(false);
    t.release();
    await first;
    expect(t.controller.state.dirty).toBe(true);
    await t.controller.flushPendingSave();
    expect(t.saves.map((s) => s.blocks)).toEqual([[para('a')], [para('ab')]]);
    expect(t.controller.state.dirty).toBe(false);
  });

  it('keeps failed notes dirty and never saves an empty array', async () => {
    const t = setup();
    await t.controller.open('m1');
    t.failNextSaves(true);
    t.controller.changed([para('a')], true);
    await t.controller.flushPendingSave();
    expect(t.controller.state.dirty).toBe(true);
    t.failNextSaves(false);
    await t.controller.flushPendingSave();
    expect(t.controller.state.dirty).toBe(false);
    t.controller.changed([], true);
    await t.controller.flushPendingSave();
    expect(t.saves).toHaveLength(2);
  });

  it('flushes before a generation and resets the edited flags even without changes', async () => {
    const t = setup();
    await t.controller.open('m1');
    t.controller.changed([para('x')], true);
    await t.controller.flushBeforeGeneration();
    expect(t.saves).toHaveLength(1);
    expect(t.controller.hadUserInput).toBe(false);
    expect(t.controller.state.editedSinceLastGeneration).toBe(false);
    await t.controller.flushBeforeGeneration();
    expect(t.saves).toHaveLength(1);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { APPLY_UNDO_MS, applyNotes, type ApplyNotesDeps } from './applyNotes';

const NOW = Date.parse('2026-03-02T09:30:00Z');
const BLOCKS = [{ type: 'heading', content: 'Plan' }];

function bench(fail: Partial<Record<'snapshot' | 'parseMarkdown' | 'save', boolean>> = {}) {
  const steps: string[] = [];
  const run = (name: keyof typeof fail) => {
    steps.push(name);
    if (fail[name]) throw new Error(`${name} broke`);
  };
  const deps = {
    snapshot: vi.fn(async () => run('snapshot')),
    parseMarkdown: vi.fn(() => {
      run('parseMarkdown');
      return BLOCKS;
    }),
    save: vi.fn(async () => run('save')),
    show: vi.fn(() => void steps.push('show')),
    openUndo: vi.fn(() => void steps.push('openUndo')),
    now: () => NOW,
  } satisfies ApplyNotesDeps;
  return { deps, steps };
}

describe('applyNotes', () => {
  it.each([
    ['all steps work', {}, BLOCKS],
    ['the undo snapshot cannot be stored', { snapshot: true }, BLOCKS],
    ['the markdown does not convert', { parseMarkdown: true }, undefined],
  ])('saves, shows and opens the minute of undo when %s', async (_name, fail, blocks) => {
    const { deps, steps } = bench(fail);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await applyNotes(deps, 'm1', '# Plan');
    expect(steps).toEqual(['snapshot', 'parseMarkdown', 'save', 'show', 'openUndo']);
    expect(deps.snapshot).toHaveBeenCalledWith('m1');
    const saved = { markdown: '# Plan', generated_at: '2026-03-02T09:30:00.000Z' };
    expect(deps.save).toHaveBeenCalledWith(
      'm1',
      blocks ? { ...saved, summary_json: blocks } : saved,
    );
    expect(deps.openUndo).toHaveBeenCalledWith('m1', NOW + APPLY_UNDO_MS);
  });

  it('rejects without showing anything or opening an undo when the save fails', async () => {
    const { deps, steps } = bench({ save: true });
    await expect(applyNotes(deps, 'm1', '# Plan')).rejects.toThrow('save broke');
    expect(steps).toEqual(['snapshot', 'parseMarkdown', 'save']);
  });
});

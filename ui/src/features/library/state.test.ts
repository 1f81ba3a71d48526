import { describe, expect, it } from 'vitest';
import {
  cleanTitle,
  filterTree,
  folderColour,
  mergeFolders,
  rowStatus,
  type SidebarItem,
} from './state';

describe('cleanTitle', () => {
  it.each([
    ['**AI-Generated Title:** Weekly Sync', 'Weekly Sync'],
    ['[Title: Weekly Sync]', 'Weekly Sync'],
    ['title:   Plan *v2*', 'Plan v2'],
    ['  Retro  ', 'Retro'],
    ['Notes: Title: kept', 'Notes: Title: kept'],
  ])('%j → %j', (raw, clean) => {
    expect(cleanTitle(raw)).toBe(clean);
  });
});

describe('filterTree', () => {
  const items: SidebarItem[] = [
    {
      id: 'meetings',
      title: 'Your Notes',
      type: 'folder',
      children: [
        { id: 'm-1', title: 'Budget review', type: 'file' },
        { id: 'm-2', title: 'Standup', type: 'file' },
      ],
    },
  ];
  const hit = (id: string) => ({ id, title: '', matchContext: '', timestamp: '' });
  const ids = (tree: SidebarItem[]) => tree[0]?.children?.map((c) => c.id);

  it.each<[string, string, ReturnType<typeof hit>[], string[] | undefined]>([
    ['a blank text keeps the tree', '  ', [], ['m-1', 'm-2']],
    ['titles decide without results, ignoring case', 'BUDGET', [], ['m-1']],
    ['a transcript hit keeps a meeting whose title lacks the text', 'cash', [hit('m-2')], ['m-2']],
    ['results and titles together', 'budget', [hit('m-2')], ['m-1', 'm-2']],
  ])('%s', (_name, text, results, expected) => {
    expect(ids(filterTree(items, text, results))).toEqual(expected);
  });
});

describe('row and folder rules', () => {
  it.each<[string | undefined, string | undefined, string | undefined]>([
    ['paused', 'recording', 'paused'],
    [undefined, 'recording', 'interrupted'],
    [undefined, 'interrupted', 'interrupted'],
    [undefined, 'completed', undefined],
  ])('holder %s, stored %s → %s', (holder, stored, shown) => {
    expect(rowStatus(holder, stored)).toBe(shown);
  });

  it('shows an unknown colour as amber and sorts merged folders by position', () => {
    expect(folderColour('teal')).toBe('amber');
    expect(folderColour('pink')).toBe('pink');
    const f = (id: string, position: number, name = id) => ({ id, name, tag: id, position });
    expect(mergeFolders([f('a', 2), f('b', 1)], [f('a', 3, 'local a'), f('c', 0)])).toEqual([
      f('c', 0),
      f('b', 1),
      f('a', 3, 'local a'),
    ]);
  });
});

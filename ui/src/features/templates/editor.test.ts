import { describe, expect, it } from 'vitest';
import { canSave, groupTemplates, isDirty, moveSection, sortTemplates } from './editor';
import type { Template, TemplateInfo } from './services';

const section = (change = {}) => ({
  id: 's1',
  title: 'Decisions',
  instruction: 'List decisions',
  format: 'list',
  ...change,
});
const template = (change: Partial<Template> = {}): Template => ({
  name: 'Sync',
  description: 'Weekly sync',
  sections: [section()],
  ...change,
});

describe('canSave', () => {
  it.each([
    ['a complete template', template(), true],
    ['a blank name', template({ name: '   ' }), false],
    ['a blank description', template({ description: '' }), false],
    ['no section', template({ sections: [] }), false],
    ['a section without title', template({ sections: [section({ title: ' ' })] }), false],
    [
      'a section without instruction',
      template({ sections: [section({ instruction: '' })] }),
      false,
    ],
    ['a format in capitals', template({ sections: [section({ format: 'List' })] }), false],
    [
      'every format',
      template({
        sections: ['auto', 'prose', 'table', 'list', 'string'].map((format, n) =>
          section({ id: `s${n}`, format }),
        ),
      }),
      true,
    ],
  ])('%s', (_name, value, expected) => {
    expect(canSave(value)).toBe(expected);
  });
});

describe('isDirty', () => {
  it.each([
    ['a new blank template', { name: ' ', description: '', sections: [] }, null, false],
    ['a new template with a name', { name: 'x', description: '', sections: [] }, null, true],
    [
      'a new template with only a section',
      { name: '', description: '', sections: [section()] },
      null,
      true,
    ],
    ['an unchanged template', template(), template(), false],
    [
      'a reordered section list',
      template({ sections: [section(), section({ id: 's2' })] }),
      template({ sections: [section({ id: 's2' }), section()] }),
      true,
    ],
  ])('%s', (_name, value, loaded, expected) => {
    expect(isDirty(value, loaded)).toBe(expected);
  });
});

describe('the library order', () => {
  const entry = (id: string, isFavorite: boolean, isBuiltin: boolean, createdAt: string) =>
    ({
      id,
      name: id,
      description: '',
      isFavorite,
      isBuiltin,
      source: isBuiltin ? 'Default' : 'Custom',
      createdAt,
    }) as TemplateInfo;
  const entries = [
    entry('old-mine', false, false, '2026-01-01'),
    entry('builtin', false, true, '2025-01-01'),
    entry('new-mine', false, false, '2026-02-01'),
    entry('starred-mine', true, false, '2026-01-15'),
    entry('starred-builtin', true, true, '2025-01-01'),
  ];
  it('puts favourites first, then built-ins, then the newest', () => {
    expect(sortTemplates(entries).map((e) => e.id)).toEqual([
      'starred-builtin',
      'starred-mine',
      'builtin',
      'new-mine',
      'old-mine',
    ]);
  });
  it('groups favourites, own and built-in templates without overlap', () => {
    const groups = groupTemplates(sortTemplates(entries));
    expect(groups.favorites.map((e) => e.id)).toEqual(['starred-builtin', 'starred-mine']);
    expect(groups.mine.map((e) => e.id)).toEqual(['new-mine', 'old-mine']);
    expect(groups.builtIn.map((e) => e.id)).toEqual(['builtin']);
  });
});

describe('moveSection', () => {
  const ids = (list: { id: string }[]) => list.map((s) => s.id);
  const three = ['a', 'b', 'c'].map((id) => section({ id }));
  it.each([
    [0, 2, ['b', 'c', 'a']],
    [2, 0, ['c', 'a', 'b']],
    [1, -1, ['b', 'a', 'c']],
    [1, 9, ['a', 'c', 'b']],
  ])('moves %i to %i', (from, to, expected) => {
    expect(ids(moveSection(three, from, to))).toEqual(expected);
    expect(ids(three)).toEqual(['a', 'b', 'c']);
  });
});

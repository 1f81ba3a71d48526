import { describe, expect, it } from 'vitest';
import { blocksToMarkdown, hasRealContent, notesWordCount } from './notesMarkdown';

const text = (t: string, styles: Record<string, boolean> = {}) => ({
  type: 'text',
  text: t,
  styles,
});

describe('blocksToMarkdown', () => {
  it.each<[string, unknown, string]>([
    ['an empty array', [], ''],
    ['an object', {}, ''],
    ['null', null, ''],
    ['a number', 3, ''],
    ['a paragraph of plain string content', [{ type: 'paragraph', content: 'Hello' }], 'Hello'],
    [
      'a level-2 heading with styled items',
      [
        {
          type: 'heading',
          props: { level: 2 },
          content: [text('Plan', { bold: true }), text(' for Q3')],
        },
      ],
      '## Plan for Q3',
    ],
    ['a heading without props', [{ type: 'heading', content: [text('Top')] }], '# Top'],
    [
      'an empty heading is an empty line, not a lone mark',
      [
        { type: 'heading', props: { level: 2 }, content: [] },
        { type: 'paragraph', content: 'x' },
      ],
      '\nx',
    ],
    [
      'check-list items',
      [
        { type: 'checkListItem', props: { checked: true }, content: [text('Send deck')] },
        { type: 'checkListItem', content: [text('Send deck')] },
      ],
      '- [x] Send deck\n- [ ] Send deck',
    ],
    [
      'numbered items never count up',
      ['a', 'b', 'c'].map((t) => ({ type: 'numberedListItem', content: [text(t)] })),
      '1. a\n1. b\n1. c',
    ],
    [
      'a code block with and without a language',
      [
        { type: 'codeBlock', props: { language: 'sql' }, content: [text('select 1')] },
        { type: 'codeBlock', content: [text('x')] },
      ],
      '```sql\nselect 1\n```\n```\nx\n```',
    ],
    [
      'a link keeps its text only',
      [
        {
          type: 'paragraph',
          content: [{ type: 'link', href: 'https://example.org', content: [text('spec')] }],
        },
      ],
      'spec',
    ],
    [
      'children of a list item are not converted',
      [
        {
          type: 'bulletListItem',
          content: [text('parent')],
          children: [{ type: 'bulletListItem', content: [text('child')] }],
        },
      ],
      '- parent',
    ],
    [
      'a table gives nothing',
      [{ type: 'table', content: { type: 'tableContent', rows: [{ cells: [[text('cell')]] }] } }],
      '',
    ],
    [
      'another kind gives its text, or no line without text',
      [
        { type: 'quote', content: [text('Wise words')] },
        { type: 'quote', content: [] },
      ],
      'Wise words',
    ],
    [
      'an empty paragraph is an empty line',
      [
        { type: 'paragraph', content: 'a' },
        { type: 'paragraph', content: [] },
        { type: 'paragraph', content: 'b' },
      ],
      'a\n\nb',
    ],
  ])('%s', (_name, document, expected) => {
    expect(blocksToMarkdown(document)).toBe(expected);
  });
});

describe('hasRealContent and notesWordCount', () => {
  it('counts only a non-paragraph or a paragraph with text as content', () => {
    expect(hasRealContent([{ type: 'paragraph', content: [text('  ')] }])).toBe(false);
    expect(hasRealContent([{ type: 'paragraph', content: [text(' a ')] }])).toBe(true);
    expect(hasRealContent([{ type: 'bulletListItem', content: [] }])).toBe(true);
    expect(hasRealContent('[]')).toBe(false);
  });

  it('counts the words of nested blocks too', () => {
    const doc = [
      {
        type: 'paragraph',
        content: [text('one two')],
        children: [{ type: 'paragraph', content: 'three' }],
      },
    ];
    expect(notesWordCount(doc)).toBe(3);
  });
});

import { describe, expect, it } from 'vitest';
import {
  buildPromptSet,
  needsUpdate,
  parsePromptLibrary,
  parsePromptName,
  type LibraryEntry,
} from './promptSet';

const at = (iso: string) => new Date(iso);

describe('parsePromptName', () => {
  it.each([
    ['murnavel_rag_system', { key: 'rag_system', language: 'en' }],
    ['murnavel_rag_system__de', { key: 'rag_system', language: 'de' }],
    ['murnavel_rag_system__', { key: 'rag_system', language: 'en' }],
    ['murnavel_translate_chat__zh-Hans', { key: 'translate_chat', language: 'zh-Hans' }],
    ['murnavel_rag_system__de__x', { key: 'rag_system', language: 'de__x' }],
    ['murnavel_not_a_key', null],
    ['murnavel___de', null],
    ['rag_system', null],
    ['other_rag_system', null],
    ['', null],
  ])('%j', (name, expected) => {
    expect(parsePromptName(name)).toEqual(expected);
  });
});

const stored = {
  cacheVersion: 2,
  latestVersion: '3',
  fetchedAt: '2026-01-05T00:00:00.000Z',
  latestUpdatedAt: '2026-01-02T00:00:00.000Z',
  prompts: { rag_system: { en: 'x' } },
};

describe('needsUpdate', () => {
  const entry = (name: string, iso: string): LibraryEntry => ({ name, updatedAt: at(iso) });
  it.each([
    { name: 'nothing stored', entries: [], stored: undefined, expected: true },
    {
      name: 'as old as the stored set',
      entries: [entry('murnavel_rag_system', '2026-01-02T00:00:00.000Z')],
      stored,
      expected: false,
    },
    {
      name: 'one millisecond newer',
      entries: [entry('murnavel_rag_system', '2026-01-02T00:00:00.001Z')],
      stored,
      expected: true,
    },
    {
      name: 'only an unknown name is newer',
      entries: [entry('murnavel_nope', '2027-01-01T00:00:00.000Z')],
      stored,
      expected: false,
    },
    {
      name: 'another version',
      entries: [],
      stored: { ...stored, cacheVersion: 1 },
      expected: true,
    },
    {
      name: 'a language map that is null',
      entries: [],
      stored: { ...stored, prompts: { rag_system: null } },
      expected: true,
    },
    {
      name: 'fetchedAt missing',
      entries: [],
      stored: { ...stored, fetchedAt: undefined },
      expected: true,
    },
    {
      name: 'an update time that is no time',
      entries: [],
      stored: { ...stored, latestUpdatedAt: 'soon' },
      expected: true,
    },
  ])('$name', ({ entries, stored: set, expected }) => {
    expect(needsUpdate(entries, set)).toBe(expected);
  });
});

describe('buildPromptSet', () => {
  it('keeps the last entry per key and language and the newest version', () => {
    const lines: string[] = [];
    const set = buildPromptSet(
      [
        {
          name: 'murnavel_rag_system',
          persona: 'first',
          version: 1,
          updatedAt: at('2026-01-01T00:00:00Z'),
        },
        {
          name: 'murnavel_rag_system__de',
          persona: 'deutsch',
          version: 4,
          updatedAt: at('2026-03-01T00:00:00Z'),
        },
        {
          name: 'murnavel_rag_system',
          persona: 'later',
          version: 2,
          updatedAt: at('2026-02-01T00:00:00Z'),
        },
        { name: 'murnavel_chunk_system', updatedAt: at('2026-01-15T00:00:00Z') },
        { name: 'elsewhere_prompt', persona: 'x', updatedAt: at('2027-01-01T00:00:00Z') },
      ],
      at('2026-04-01T12:00:00.123Z'),
      (line) => lines.push(line),
    );
    expect(set).toEqual({
      cacheVersion: 2,
      latestVersion: '4',
      fetchedAt: '2026-04-01T12:00:00.123Z',
      latestUpdatedAt: '2026-03-01T00:00:00.000Z',
      prompts: {
        rag_system: { en: 'later', de: 'deutsch' },
        chunk_system: { en: '' },
      },
    });
    expect(lines).toEqual([
      '[PromptSync] Cached prompt: rag_system [en] (v1)',
      '[PromptSync] Cached prompt: rag_system [de] (v4)',
      '[PromptSync] Cached prompt: rag_system [en] (v2)',
      '[PromptSync] Cached prompt: chunk_system [en] (v0)',
      '[PromptSync] Skipping unknown prompt: elsewhere_prompt',
    ]);
  });

  it('starts from the epoch and "0.0" without known entries', () => {
    const set = buildPromptSet([], at('2026-01-01T00:00:00Z'), () => {});
    expect(set.latestVersion).toBe('0.0');
    expect(set.latestUpdatedAt).toBe('1970-01-01T00:00:00.000Z');
  });
});

describe('parsePromptLibrary', () => {
  it('reads the attributes it uses and dates an entry without a valid time now', () => {
    const now = at('2026-05-05T00:00:00Z');
    const entries = parsePromptLibrary(
      {
        data: [
          {
            type: 'Prompt',
            id: '1',
            attributes: {
              name: 'murnavel_rag_system',
              persona: 'p',
              version: 3,
              updated_at: '2026-01-01T00:00:00Z',
              enabled: false,
            },
          },
          { type: 'Prompt', id: '2', attributes: { updated_at: 'yesterday' } },
          { type: 'Prompt', id: '3' },
        ],
      },
      () => now,
    );
    expect(entries).toEqual([
      {
        name: 'murnavel_rag_system',
        persona: 'p',
        version: 3,
        updatedAt: at('2026-01-01T00:00:00Z'),
        enabled: false,
      },
      { name: '', updatedAt: now },
      { name: '', updatedAt: now },
    ]);
    expect(parsePromptLibrary({ errors: [] })).toEqual([]);
  });
});

import { describe, expect, it, vi } from 'vitest';
import {
  conversationHistory,
  displayFence,
  filterSlashCommands,
  lastAssistantResponseType,
  loadHistory,
  relevancePercent,
  saveHistory,
  sourceExcerpt,
} from './chat';
import type { ChatMessage } from './types';

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    getItem: (key: string) => items.get(key) ?? null,
    setItem: vi.fn((key: string, value: string) => void items.set(key, value)),
  };
}

const entries: ChatMessage[] = [
  { id: '1', role: 'user', content: 'notes?' },
  { id: '2', role: 'assistant', content: 'Edited', responseType: 'notes_modification' },
  { id: '3', role: 'user', content: 'hmm' },
  { id: '4', role: 'assistant', content: 'Choose', responseType: 'clarify' },
  { id: '5', role: 'assistant', content: '', responseType: 'task', error: 'boom' },
  { id: '6', role: 'assistant', content: 'Restored', responseType: 'undo' },
];

describe('chat history', () => {
  it('stores per meeting, never writes an empty list and survives a damaged value', () => {
    const storage = memoryStorage({ 'rag-chat-history-bad': '{not json' });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(loadHistory(storage, 'bad')).toEqual([]);
    expect(error.mock.calls[0]?.[0]).toBe('Failed to load chat history:');
    saveHistory(storage, 'm', []);
    expect(storage.setItem).not.toHaveBeenCalled();
    saveHistory(storage, 'm', entries);
    expect(loadHistory(storage, 'm')).toEqual(entries);
    error.mockRestore();
  });

  it('leaves clarify and undo answers out of the context', () => {
    expect(conversationHistory(entries)).toEqual([
      { role: 'user', content: 'notes?' },
      { role: 'assistant', content: 'Edited' },
      { role: 'user', content: 'hmm' },
      { role: 'assistant', content: '' },
    ]);
    // The error entry and the asides are passed over.
    expect(lastAssistantResponseType(entries)).toBe('notes_modification');
    expect(lastAssistantResponseType([])).toBeNull();
  });
});

describe('slash commands', () => {
  it.each([
    ['/', 14],
    ['/make', 4],
    ['/EMAIL', 2], // "/email" and the label "Follow-up email"
    ['/tone', 1], // by label only
    ['/zzz', 0],
  ])('%s lists %i commands', (input, count) => {
    expect(filterSlashCommands(input)).toHaveLength(count);
  });
});

describe('sources', () => {
  it('shows the passage around the first keyword with its relevance', () => {
    const chunk = 'alpha beta gamma '.repeat(10) + 'the budget was approved ' + 'y'.repeat(500);
    const excerpt = sourceExcerpt('What about the budget?', chunk);
    expect(excerpt.startsWith('...')).toBe(true);
    expect(excerpt).toContain('budget was approved');
    expect(sourceExcerpt('nothing matches', 'short text')).toBe('short text');
    expect(relevancePercent(0.456)).toBe(46);
  });

  it('shows a fenced draft without its fence', () => {
    expect(displayFence('```markdown\n# A\n- b\n```')).toBe('# A\n- b');
    expect(displayFence('  ```\nplain\n```  ')).toBe('plain');
    expect(displayFence('```json\n{}\n```')).toBe('```json\n{}\n```');
  });
});

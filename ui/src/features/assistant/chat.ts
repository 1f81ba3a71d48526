import type { ChatMessage, ConversationMessage } from './types';

export const HISTORY_KEY_PREFIX = 'rag-chat-history-';

export interface HistoryStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// The stored entries of a meeting, oldest first; an unreadable value is empty.
export function loadHistory(storage: HistoryStorage, meetingId: string): ChatMessage[] {
  try {
    const raw = storage.getItem(HISTORY_KEY_PREFIX + meetingId);
    if (!raw) return [];
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? (parsed as ChatMessage[]) : [];
  } catch (error) {
    console.error('Failed to load chat history:', error);
    return [];
  }
}

// Writes the whole list; an empty list is never written.
export function saveHistory(
  storage: HistoryStorage,
  meetingId: string,
  messages: ChatMessage[],
): void {
  if (messages.length === 0) return;
  storage.setItem(HISTORY_KEY_PREFIX + meetingId, JSON.stringify(messages));
}

const isAside = (m: ChatMessage) => m.responseType === 'clarify' || m.responseType === 'undo';

// What the model sees of the conversation: every entry but clarify and undo answers.
export function conversationHistory(messages: ChatMessage[]): ConversationMessage[] {
  return messages.filter((m) => !isAside(m)).map((m) => ({ role: m.role, content: m.content }));
}

// The type of the newest assistant answer that counts as context, or null.
export function lastAssistantResponseType(messages: ChatMessage[]): string | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m && m.role === 'assistant' && m.responseType && !m.error && !isAside(m))
      return m.responseType;
  }
  return null;
}

export interface SlashCommand {
  command: string;
  label: string;
  description: string;
  forcedIntent: string;
  immediate: boolean;
  inputPrefix?: string;
  message?: string;
  placeholder?: string;
}

export const SLASH_COMMANDS: SlashCommand[] = [
  {
    command: '/ask',
    label: 'Ask a question',
    description: 'Ask anything about the meeting',
    forcedIntent: 'question',
    immediate: false,
    inputPrefix: '',
    placeholder: 'What was discussed about…',
  },
  {
    command: '/email',
    label: 'Draft an email',
    description: 'Write an email based on meeting',
    forcedIntent: 'task',
    immediate: false,
    inputPrefix: 'draft an email ',
    placeholder: 'to Alex about the budget…',
  },
  {
    command: '/task',
    label: 'Do a task',
    description: 'Create a schedule, list, draft, etc.',
    forcedIntent: 'task',
    immediate: false,
    inputPrefix: '',
    placeholder: 'create a schedule for…',
  },
  {
    command: '/adjust notes',
    label: 'Adjust notes',
    description: 'Make a specific change to notes',
    forcedIntent: 'notes_modification',
    immediate: false,
    inputPrefix: '',
    placeholder: 'add more detail about…',
  },
  ...(
    [
      [
        '/make notes shorter',
        'Make notes shorter',
        'Condense the meeting notes',
        'notes_modification',
        'make the notes shorter and more concise',
      ],
      [
        '/make notes longer',
        'Make notes longer',
        'Expand notes with more detail',
        'notes_modification',
        'expand the notes with more detail from the transcript',
      ],
      [
        '/make notes more formal',
        'Formal tone',
        'Rewrite notes in formal/professional tone',
        'notes_modification',
        'rewrite the notes in a more formal, professional tone',
      ],
      [
        '/make notes simpler',
        'Simplify notes',
        'Simplify language and structure',
        'notes_modification',
        'simplify the notes using clearer, simpler language',
      ],
      [
        '/action items',
        'List action items',
        'Extract action items from meeting',
        'task',
        'list the action items from this meeting with owners',
      ],
      [
        '/key decisions',
        'Key decisions',
        'List key decisions made',
        'task',
        'list the key decisions made in this meeting',
      ],
      [
        '/follow-up email',
        'Follow-up email',
        'Draft a follow-up email',
        'task',
        'draft a follow-up email based on this meeting',
      ],
      [
        '/next steps',
        'Next steps',
        'List next steps',
        'task',
        'list the next steps and who is responsible for each',
      ],
      [
        '/summarize',
        'Summarize meeting',
        'Generate/rewrite notes from scratch',
        'notes_modification',
        'summarize this meeting',
      ],
      ['/undo', 'Undo last change', 'Revert to previous notes version', 'undo', 'undo'],
    ] as const
  ).map(([command, label, description, forcedIntent, message]): SlashCommand => ({
    command,
    label,
    description,
    forcedIntent,
    immediate: true,
    message,
  })),
];

// The commands the typed text after "/" picks: by the start of the command, or anywhere in
// the label (case-insensitive).
export function filterSlashCommands(input: string): SlashCommand[] {
  const query = input.replace(/^\//, '').toLowerCase();
  return SLASH_COMMANDS.filter(
    (c) => c.command.slice(1).startsWith(query) || c.label.toLowerCase().includes(query),
  );
}

const STOP_WORDS = new Set(
  'a an and are as at be by for from has he in is it of on that the to was will with what when where who which how do does did have had his her my your their this about'.split(
    ' ',
  ),
);

// The passage of a source chunk worth showing for the question before it.
export function sourceWindow(question: string, chunkText: string): { start: number; raw: string } {
  const keywords = question
    .toLowerCase()
    .replace(/[^a-z0-9_\s]/g, ' ')
    .split(/\s+/)
    .filter((w) => w.length > 2 && !STOP_WORDS.has(w));
  const lower = chunkText.toLowerCase();
  let start = 0;
  for (const word of keywords) {
    const at = lower.indexOf(word);
    if (at >= 0) {
      start = Math.max(0, at - 100);
      break;
    }
  }
  return { start, raw: chunkText.slice(start, start + 400) };
}

export function sourceExcerpt(question: string, chunkText: string): string {
  const { start, raw } = sourceWindow(question, chunkText);
  const blank = raw.indexOf(' ');
  if (start > 0 && blank >= 1 && blank < 50) return '...' + raw.slice(blank + 1);
  return raw;
}

// "Relevance: 46%" for 0.456.
export const relevancePercent = (score: number) => Math.round(score * 100);

// One code fence around the whole text (tagged markdown or md, or not) shows as its inside.
export function displayFence(markdown: string): string {
  const trimmed = markdown.trim();
  const match = /^```(?:markdown|md)?\n([\s\S]*?)\n?```$/.exec(trimmed);
  return match ? (match[1] ?? '').trim() : trimmed;
}

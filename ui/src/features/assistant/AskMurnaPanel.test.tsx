// @vitest-environment jsdom
import { cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../session/i18n';
import { AskMurnaPanel } from './AskMurnaPanel';
import type { RagService } from './hybridRagService';
import type { AskMurnaRequest, AskMurnaResponse, ChatMessage } from './types';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

afterEach(cleanup);
vi.setConfig({ testTimeout: 20_000 });
configure({ asyncUtilTimeout: 5_000 });

function answer(over: Partial<AskMurnaResponse> = {}): AskMurnaResponse {
  return {
    content: 'An answer',
    responseType: 'question',
    confidence: 'high',
    isFullRewrite: false,
    sourceChunks: [],
    matchedRules: [],
    ...over,
  };
}

function setup(options: { history?: ChatMessage[]; replies?: AskMurnaResponse[] } = {}) {
  const items = new Map<string, string>();
  if (options.history) items.set('rag-chat-history-m1', JSON.stringify(options.history));
  const storage = {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
  };
  const replies = [...(options.replies ?? [])];
  const requests: AskMurnaRequest[] = [];
  const service: RagService = {
    ask: vi.fn(),
    askMurna: vi.fn(async (r: AskMurnaRequest) => {
      requests.push(r);
      return replies.shift() ?? answer();
    }),
    chunkMeeting: vi.fn(async () => {}),
    embedMeeting: vi.fn(async () => ({ meetingId: 'm1', successCount: 1, failureCount: 0 })),
    checkIndexed: vi.fn(async () => ({
      isIndexed: true,
      hasChunks: true,
      hasEmbeddings: true,
      chunkCount: 1,
    })),
    reindex: vi.fn(),
  };
  const events: Array<[string, Record<string, string>]> = [];
  const onNotesApply = vi.fn(async () => {});
  const onSourceClick = vi.fn();
  render(
    <I18nextProvider i18n={i18n}>
      <AskMurnaPanel
        open
        onOpenChange={() => {}}
        meetingId="m1"
        getNotesMarkdown={() => '# Current'}
        onNotesApply={onNotesApply}
        onSourceClick={onSourceClick}
        service={service}
        storage={storage}
        track={(name, props) => events.push([name, props])}
      />
    </I18nextProvider>,
  );
  const box = () => screen.getByRole('textbox');
  return { requests, events, onNotesApply, onSourceClick, items, box };
}

describe('AskMurnaPanel', () => {
  it('sends the stored history without clarify answers and the last answer type', async () => {
    const h = setup({
      history: [
        { id: '1', role: 'user', content: 'Draft it' },
        { id: '2', role: 'assistant', content: 'Dear all', responseType: 'task' },
        { id: '3', role: 'assistant', content: 'Choose', responseType: 'clarify' },
      ],
    });
    await waitFor(() => expect((h.box() as HTMLTextAreaElement).disabled).toBe(false));
    fireEvent.change(h.box(), { target: { value: 'shorter please' } });
    fireEvent.keyDown(h.box(), { key: 'Enter' });
    await screen.findByText('An answer');
    expect(h.requests[0]).toMatchObject({
      message: 'shorter please',
      conversationHistory: [
        { role: 'user', content: 'Draft it' },
        { role: 'assistant', content: 'Dear all' },
      ],
      currentNotesMarkdown: '# Current',
      forcedIntent: null,
      lastAssistantResponseType: 'task',
    });
    expect(h.events.map((e) => e[0])).toEqual([
      'ask_murna_opened',
      'ask_murna_question_submitted',
      'ask_murna_response_received',
    ]);
    expect(JSON.parse(h.items.get('rag-chat-history-m1') ?? '[]')).toHaveLength(5);
  });

  it('turns a typed command into a chip whose prefix and intent go with the text', async () => {
    const h = setup();
    await waitFor(() => expect((h.box() as HTMLTextAreaElement).disabled).toBe(false));
    fireEvent.change(h.box(), { target: { value: '/ema' } });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      '/email Write an email based on meeting',
      '/follow-up email Draft a follow-up email',
    ]);
    fireEvent.keyDown(h.box(), { key: 'Enter' });
    expect(screen.getByText('/email')).toBeTruthy();
    fireEvent.change(h.box(), { target: { value: 'to Ana' } });
    fireEvent.keyDown(h.box(), { key: 'Enter' });
    await screen.findByText('An answer');
    expect(h.requests[0]).toMatchObject({ message: 'draft an email to Ana', forcedIntent: 'task' });
  });

  it('answers a clarify button with the question before it and a forced intent', async () => {
    const h = setup({
      replies: [
        answer({
          content: 'Please choose:',
          responseType: 'clarify',
          clarifyOptions: [{ label: 'Update Notes', intent: 'notes_modification' }],
        }),
      ],
    });
    await waitFor(() => expect((h.box() as HTMLTextAreaElement).disabled).toBe(false));
    fireEvent.change(h.box(), { target: { value: 'the budget part' } });
    fireEvent.keyDown(h.box(), { key: 'Enter' });
    fireEvent.click(await screen.findByText('Update Notes'));
    await waitFor(() => expect(h.requests).toHaveLength(2));
    expect(h.requests[1]).toMatchObject({
      message: 'the budget part',
      forcedIntent: 'notes_modification',
      conversationHistory: [{ role: 'user', content: 'the budget part' }],
    });
    await waitFor(() => expect(screen.getAllByTestId('entry-user')).toHaveLength(1));
  });

  it('opens the review for new notes, applies them, and renders answers safely', async () => {
    const h = setup({
      replies: [
        answer({
          content: 'Done <img src=x onerror="alert(1)">',
          responseType: 'notes_modification',
          modifiedNotes: '```markdown\n# New <script>x</script>\n```',
        }),
      ],
    });
    await waitFor(() => expect((h.box() as HTMLTextAreaElement).disabled).toBe(false));
    fireEvent.change(h.box(), { target: { value: 'make it shorter' } });
    fireEvent.keyDown(h.box(), { key: 'Enter' });
    const dialog = await screen.findByTestId('suggested-notes-dialog');
    expect(dialog.textContent).toContain('New <script>x</script>');
    expect(document.querySelector('script, img')).toBeNull();
    fireEvent.click(screen.getByText('Accept Changes'));
    await waitFor(() =>
      expect(h.onNotesApply).toHaveBeenCalledWith('```markdown\n# New <script>x</script>\n```'),
    );
    await screen.findByText('View Changes');
  });

  it('shows a source excerpt with its relevance and passes the passage on a click', async () => {
    const h = setup({
      replies: [
        answer({
          sourceChunks: [
            {
              chunkId: 'c',
              chunkIndex: 0,
              textContent: 'We agreed the budget is final.',
              similarityScore: 0.456,
            },
          ],
        }),
      ],
    });
    await waitFor(() => expect((h.box() as HTMLTextAreaElement).disabled).toBe(false));
    fireEvent.change(h.box(), { target: { value: 'what about the budget?' } });
    fireEvent.keyDown(h.box(), { key: 'Enter' });
    fireEvent.click(await screen.findByText('Relevance: 46%'));
    expect(h.onSourceClick).toHaveBeenCalledWith(
      'We agreed the budget is final.',
      'We agreed the budget is final.',
    );
  });
});

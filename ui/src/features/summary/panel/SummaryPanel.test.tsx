// @vitest-environment jsdom
import {
  act,
  cleanup,
  configure,
  fireEvent,
  render,
  renderHook,
  screen,
  waitFor,
  within,
} from '@testing-library/react';
import { useEffect } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../../session/i18n';
import { TooltipProvider } from '../../../components';
import { SummaryPanel, type SummaryPanelProps } from './SummaryPanel';
import type { SummaryGeneration } from '../generation/useSummaryGeneration';
import { useSaveIndicator } from './useSaveIndicator';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.useRealTimers();
});
vi.setConfig({ testTimeout: 20_000 });
configure({ asyncUtilTimeout: 5_000 });

function generation(change: Partial<SummaryGeneration> = {}): SummaryGeneration {
  return {
    summaryStatus: 'idle',
    summaryError: null,
    handleGenerateSummary: vi.fn(async () => {}),
    handleRegenerateSummary: vi.fn(async () => {}),
    getSummaryStatusMessage: () => '',
    undoUntil: null,
    handleUndo: vi.fn(async () => {}),
    handleUndoDismiss: vi.fn(),
    ...change,
  };
}

function panel(change: Partial<SummaryPanelProps> = {}) {
  const props: SummaryPanelProps = {
    meeting: { id: 'm1', title: 'Sync', created_at: '2026-03-02T09:00:00Z' },
    isRecording: false,
    transcripts: [{ text: 'hello' }],
    aiSummary: null,
    lectureSummary: null,
    generation: generation(),
    modelConfig: { provider: 'openai', model: 'gpt-4o' },
    templates: [],
    selectedTemplate: 'standard_meeting',
    onTemplateSelected: vi.fn(),
    onTemplatesChanged: vi.fn(),
    notepad: { content: <p>my notepad</p>, hasContent: true, editedSinceGeneration: false },
    downloadTracker: { status: 'idle', progress: 0, retry: vi.fn(async () => {}) },
    ...change,
  };
  const tree = (current: SummaryPanelProps) => (
    <I18nextProvider i18n={i18n}>
      <TooltipProvider>
        <SummaryPanel {...current} />
      </TooltipProvider>
    </I18nextProvider>
  );
  const { rerender } = render(tree(props));
  return Object.assign(props, {
    rerender: (next: Partial<SummaryPanelProps>) => rerender(tree({ ...props, ...next })),
  });
}

describe('SummaryPanel', () => {
  it('retries a failed first generation with the stored context and no full rewrite', async () => {
    localStorage.setItem('meeting_context_m1', 'people: Dana');
    const props = panel({ generation: generation({ summaryStatus: 'error' }) });
    expect(screen.getByText("Couldn't generate summary")).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() =>
      expect(props.generation.handleGenerateSummary).toHaveBeenCalledWith(
        'people: Dana',
        false,
        undefined,
      ),
    );
  });

  it.each([
    [
      'a running job',
      { generation: generation({ summaryStatus: 'regenerating' }) },
      'summary-running',
    ],
    [
      'a model download',
      { downloadTracker: { status: 'downloading' as const, progress: 41.6, retry: vi.fn() } },
      'download-active',
    ],
    [
      'a failed download',
      { downloadTracker: { status: 'failed' as const, progress: 3, retry: vi.fn() } },
      'download-failed',
    ],
    ['nothing yet', {}, 'empty'],
    ['a recording', { isRecording: true, requestedTab: 'ai-notes' }, 'listening'],
  ])('shows the card of %s', (_name, change, card) => {
    panel(change);
    expect(document.querySelector(`[data-card="${card}"]`)).not.toBeNull();
    if (card === 'download-active') expect(screen.getByText('42%')).toBeTruthy();
  });

  it('says why the local model could not be downloaded', () => {
    panel({
      downloadTracker: {
        status: 'failed',
        progress: 3,
        error: 'Download request failed: no connection to huggingface.co',
        retry: vi.fn(),
      },
    });
    const card = document.querySelector('[data-card="download-failed"]') as HTMLElement;
    expect(within(card).getByRole('alert').textContent).toBe(
      "Couldn't reach huggingface.co to download the on-device AI model. " +
        'Check your internet connection, then try again.',
    );
  });

  it('keeps the notepad mounted, and hidden, while another tab shows', () => {
    let mounts = 0;
    function Notepad() {
      useEffect(() => {
        mounts += 1;
      }, []);
      return <p>my notepad</p>;
    }
    panel({
      aiSummary: { markdown: '# Notes', generated_at: 't1' },
      notepad: { content: <Notepad />, hasContent: true, editedSinceGeneration: false },
    });
    const notepad = screen.getByText('my notepad').closest('[role="tabpanel"]') as HTMLElement;
    expect(notepad.hidden).toBe(true);
    fireEvent.mouseDown(screen.getByRole('tab', { name: 'Your Notepad' }));
    expect(notepad.hidden).toBe(false);
    fireEvent.mouseDown(screen.getByRole('tab', { name: 'AI Notes' }));
    expect(notepad.hidden).toBe(true);
    expect(mounts).toBe(1);
  });

  it('opens a lecture meeting on its lecture tab, without the AI-notes controls', () => {
    panel({
      aiSummary: { markdown: '# Lecture', generated_at: 't1' },
      lectureSummary: {
        title: 'Cells',
        topic: 'How cells divide',
        key_concepts: [{ term: 'Mitosis', explanation: 'division' }],
        homework_assignments: [],
        exam_topics_mentioned: ['Meiosis'],
      },
    });
    expect(screen.getByRole('tab', { name: 'Lecture' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.queryByRole('tab', { name: 'AI Notes' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Regenerate summary' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Add context' })).toBeNull();
    expect(document.querySelector('[data-section="homework"]')).toBeNull();
    expect(document.querySelector('[data-section="exam"]')?.textContent).toContain('Meiosis');
  });

  it('applies the context as a full rewrite and keeps it for the meeting', async () => {
    const props = panel({ aiSummary: { markdown: '# Notes', generated_at: 't1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add context' }));
    fireEvent.change(screen.getByPlaceholderText(/people involved/), {
      target: { value: 'budget' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    await waitFor(() =>
      expect(props.generation.handleGenerateSummary).toHaveBeenCalledWith(
        'budget',
        true,
        undefined,
      ),
    );
    expect(localStorage.getItem('meeting_context_m1')).toBe('budget');
  });

  it('shows the new notes once a regeneration ends, though they came while it ran', () => {
    const view = panel({
      aiSummary: { markdown: '# Old', generated_at: 't0' },
      requestedTab: 'ai-notes',
    });
    fireEvent.mouseDown(screen.getByRole('tab', { name: 'Your Notepad' }));
    expect(screen.getByRole('tab', { name: 'Your Notepad' }).getAttribute('aria-selected')).toBe(
      'true',
    );
    const running = generation({ summaryStatus: 'regenerating' });
    view.rerender({ generation: running, aiSummary: { markdown: '# Old', generated_at: 't0' } });
    view.rerender({ generation: running, aiSummary: { markdown: '# New', generated_at: 't1' } });
    expect(screen.getByRole('tab', { name: 'Your Notepad' }).getAttribute('aria-selected')).toBe(
      'true',
    );
    view.rerender({
      generation: generation({ summaryStatus: 'completed' }),
      aiSummary: { markdown: '# New', generated_at: 't1' },
    });
    expect(screen.getByRole('tab', { name: 'AI Notes' }).getAttribute('aria-selected')).toBe(
      'true',
    );
  });

  it('undoes through the banner and then hides it', async () => {
    const props = panel({
      aiSummary: { markdown: '# Notes', generated_at: 't1' },
      generation: generation({ undoUntil: Date.now() + 30_000 }),
    });
    expect(screen.getByTestId('undo-banner').textContent).toMatch(/undo this for (30|29) seconds/);
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    await waitFor(() => expect(props.generation.handleUndoDismiss).toHaveBeenCalled());
    expect(props.generation.handleUndo).toHaveBeenCalled();
  });
});

describe('useSaveIndicator', () => {
  it('shows "Saved" no earlier than 400 ms after the start and clears it 1500 ms later', () => {
    vi.useFakeTimers();
    let now = 0;
    const { result } = renderHook(() => useSaveIndicator(() => now));
    act(() => result.current.onSaveStart());
    expect(result.current.state).toBe('saving');
    now = 100;
    act(() => result.current.onSaveSuccess());
    act(() => void vi.advanceTimersByTime(299));
    expect(result.current.state).toBe('saving');
    act(() => void vi.advanceTimersByTime(1));
    expect(result.current.state).toBe('saved');
    act(() => void vi.advanceTimersByTime(1499));
    expect(result.current.state).toBe('saved');
    act(() => void vi.advanceTimersByTime(1));
    expect(result.current.state).toBe('idle');
  });

  it('clears at once on an edit and cancels the pending "Saved"', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useSaveIndicator(() => 0));
    act(() => result.current.onSaveStart());
    act(() => result.current.onSaveSuccess());
    act(() => result.current.onEdit());
    expect(result.current.state).toBe('idle');
    act(() => void vi.advanceTimersByTime(1000));
    expect(result.current.state).toBe('idle');
  });
});

import { describe, expect, it, vi } from 'vitest';
import { SummaryPoller } from './poller';
import type { SummaryResponse, SummaryService } from '../types';
import {
  SummaryGenerationFlow,
  type GenerationDeps,
  type SummaryGenerationProps,
} from './useSummaryGeneration';

const NOW = Date.parse('2026-03-02T09:30:00Z');

function bench(
  overrides: {
    props?: Partial<SummaryGenerationProps>;
    deps?: Partial<GenerationDeps>;
    service?: Partial<SummaryService>;
    invoke?: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  } = {},
) {
  const poller = new SummaryPoller({
    service: () => ({}) as SummaryService,
    isMeetingPrivate: () => false,
    setMeetingStatus: () => {},
    currentMeetingId: () => null,
    notifyNotesReady: () => {},
    refreshMeetings: () => {},
    emit: () => {},
  });
  const start = vi.spyOn(poller, 'startSummaryPolling').mockImplementation(() => {});
  const service = {
    processTranscript: vi.fn(async () => ({ message: 'started', process_id: 'm1' })),
    savePreRegenerationSnapshot: vi.fn(async () => {}),
    getPreviousRevision: vi.fn(async () => ({ available: false })),
    ...overrides.service,
  } as unknown as SummaryService;
  const notify = {
    info: vi.fn(),
    success: vi.fn(),
    error: vi.fn(),
    loading: vi.fn(() => 'notice'),
    dismiss: vi.fn(),
  };
  const invoke = vi.fn(overrides.invoke ?? (async () => null));
  const deps: GenerationDeps = {
    service,
    invoke,
    isMeetingPrivate: () => false,
    isCloudAvailable: () => true,
    isCloudEdition: false,
    notify,
    emit: vi.fn(),
    analytics: {
      trackSummaryGenerationStarted: vi.fn(async () => {}),
      trackCustomPromptUsed: vi.fn(async () => {}),
      trackSummaryGenerationCompleted: vi.fn(async () => {}),
    },
    now: () => NOW,
    t: (key) => key,
    ...overrides.deps,
  };
  const props: SummaryGenerationProps = {
    meeting: { id: 'm1', title: 'Weekly', created_at: '2026-03-01T09:00:00Z' },
    transcripts: [
      { text: 'hello', speakerId: 'SPEAKER_00' },
      { text: 'hi there', speakerId: 'SPEAKER_01' },
    ],
    modelConfig: { provider: 'openai', model: 'gpt-4o' },
    isModelConfigLoading: false,
    selectedTemplate: 'standard_meeting',
    onMeetingUpdated: vi.fn(),
    aiSummary: null,
    setAiSummary: vi.fn(),
    summaryEditor: null,
    getNotepadMarkdown: () => 'my notes',
    speakerName: (label) => (label === 'SPEAKER_00' ? 'You' : 'Speaker 1'),
    poller,
    ...overrides.props,
  };
  const flow = new SummaryGenerationFlow(props, deps);
  const pollCallback = () => start.mock.calls.at(-1)![2] as (a: SummaryResponse) => Promise<void>;
  return { flow, props, deps, service, notify, invoke, poller, start, pollCallback };
}

describe('SummaryGenerationFlow', () => {
  it('starts a first generation with the labelled transcript and completes it from the poll', async () => {
    const { flow, service, start, pollCallback, props } = bench();
    await flow.handleGenerateSummary('focus on budget');
    expect(service.processTranscript).toHaveBeenCalledWith({
      text: 'You: hello\nSpeaker 1: hi there',
      model: 'openai',
      modelName: 'gpt-4o',
      meetingId: 'm1',
      chunkSize: 40000,
      overlap: 1000,
      customPrompt: 'focus on budget',
      templateId: 'standard_meeting',
      userNotesMarkdown: 'my notes',
    });
    expect(start).toHaveBeenCalledWith('m1', 'm1', expect.any(Function), 'processing', '');
    expect(flow.getSnapshot().summaryStatus).toBe('processing');

    await pollCallback()({
      status: 'completed',
      data: { markdown: '## Notes', generated_at: 't1', meeting_name: 'Budget review' },
    });
    expect(props.setAiSummary).toHaveBeenCalledWith({ markdown: '## Notes', generated_at: 't1' });
    expect(props.onMeetingUpdated).toHaveBeenCalledWith('Budget review');
    expect(flow.getSnapshot()).toMatchObject({ summaryStatus: 'completed', undoUntil: null });
  });

  it('regenerates from a snapshot of the editor, keeps the title and opens the undo window', async () => {
    const editor = {
      getContent: vi.fn(async () => ({ markdown: '# Old', blocks: [{ id: 'b' }] })),
      getMarkdown: vi.fn(async () => '# Old'),
      flushPendingSave: vi.fn(async () => {}),
    };
    const { flow, service, start, pollCallback, props } = bench({
      props: {
        summaryEditor: editor,
        aiSummary: { markdown: '# Old', generated_at: 't0' },
        transcripts: [{ text: 'one' }, { text: 'two' }],
      },
    });
    await flow.handleRegenerateSummary();
    expect(service.savePreRegenerationSnapshot).toHaveBeenCalledWith('m1', '# Old', [{ id: 'b' }]);
    expect(service.processTranscript).toHaveBeenCalledWith(
      expect.objectContaining({ text: 'one two', customPrompt: '' }),
    );
    expect(start).toHaveBeenCalledWith('m1', 'm1', expect.any(Function), 'regenerating', 't0');
    await pollCallback()({
      status: 'completed',
      data: { markdown: '# New', generated_at: 't1', meeting_name: 'Other title' },
    });
    expect(props.onMeetingUpdated).not.toHaveBeenCalled();
    expect(flow.getSnapshot().undoUntil).toBe(NOW + 60_000);
  });

  it('snapshots the stored summary when the editor is not open', async () => {
    const editor = {
      getContent: vi.fn(async () => null),
      getMarkdown: vi.fn(async () => ''),
      flushPendingSave: vi.fn(async () => {}),
    };
    const { flow, service } = bench({
      props: { summaryEditor: editor, aiSummary: { markdown: '# Old', generated_at: 't0' } },
    });
    await flow.handleRegenerateSummary();
    expect(service.savePreRegenerationSnapshot).toHaveBeenCalledWith('m1');
    expect(service.processTranscript).toHaveBeenCalled();
  });

  it.each([
    ['a failed job', { status: 'failed', error: 'model crashed' }, 'model crashed'],
    [
      'a refused connection',
      { status: 'error', error: 'Connection refused (os error 111)' },
      'summary.connectionRefused',
    ],
  ])('reports %s from the poll', async (_name, answer, description) => {
    const { flow, pollCallback, notify } = bench();
    await flow.handleGenerateSummary();
    await pollCallback()(answer as SummaryResponse);
    expect(flow.getSnapshot().summaryStatus).toBe('error');
    expect(flow.getSnapshot().summaryError).toBe(answer.error);
    expect(notify.error).toHaveBeenCalledWith('summary.generateFailed', description);
  });

  it('reports the outcome without a duration, as the command takes no fraction of a second', async () => {
    let now = NOW;
    const { flow, pollCallback, deps } = bench({ deps: { now: () => (now += 5_070) } });
    await flow.handleGenerateSummary();
    await pollCallback()({
      status: 'completed',
      data: { markdown: '## Notes', generated_at: 't1' },
    });
    await flow.handleGenerateSummary();
    await pollCallback()({ status: 'failed', error: 'model crashed' });
    const track = deps.analytics.trackSummaryGenerationCompleted as ReturnType<typeof vi.fn>;
    expect(track.mock.calls).toEqual([
      ['openai', 'gpt-4o', true, undefined, undefined],
      ['openai', 'gpt-4o', false, undefined, 'model crashed'],
    ]);
  });

  it('fails a legacy answer whose sections are all empty', async () => {
    const { flow, pollCallback, props } = bench();
    await flow.handleGenerateSummary();
    await pollCallback()({
      status: 'completed',
      data: { MeetingName: 'x', agenda: { title: 'Agenda', blocks: [] } },
    });
    expect(props.setAiSummary).not.toHaveBeenCalled();
    expect(flow.getSnapshot().summaryError).toBe(
      'Summary generation completed but returned empty content.',
    );
  });

  it('follows a job already in progress instead of failing', async () => {
    const { flow, start, notify } = bench({
      service: {
        processTranscript: vi.fn(async () => {
          throw 'Summary generation already in progress for this meeting';
        }),
      },
    });
    await flow.handleGenerateSummary();
    expect(start).toHaveBeenCalledWith('m1', 'm1', expect.any(Function), 'processing', '');
    expect(notify.error).not.toHaveBeenCalled();
    expect(flow.getSnapshot().summaryStatus).toBe('processing');
  });

  it('clears the summary when a regeneration cannot start', async () => {
    const { flow, props, notify } = bench({
      props: { aiSummary: { markdown: '# Old', generated_at: 't0' } },
      service: {
        processTranscript: vi.fn(async () => {
          throw 'No model configured';
        }),
      },
    });
    await flow.handleGenerateSummary('', true);
    expect(props.setAiSummary).toHaveBeenCalledWith(null);
    expect(notify.error).toHaveBeenCalledWith('summary.regenerateFailed', 'No model configured');
    expect(flow.getSnapshot()).toMatchObject({
      summaryStatus: 'error',
      summaryError: 'No model configured',
    });
  });

  it.each([
    ['while the model settings load', { isModelConfigLoading: true }, 'info'],
    ['without transcript segments', { transcripts: [] }, 'error'],
  ])('does not start %s', async (_name, props, kind) => {
    const { flow, service, notify } = bench({ props });
    await flow.handleGenerateSummary();
    expect(service.processTranscript).not.toHaveBeenCalled();
    expect(notify[kind as 'info' | 'error']).toHaveBeenCalled();
  });

  it('makes the local model of the user language ready for a private meeting', async () => {
    const { flow, invoke, service } = bench({
      props: { modelConfig: { provider: 'tessalune', model: 'ministral' } },
      deps: { isMeetingPrivate: () => true },
      invoke: async (command) => {
        if (command === 'tessalune_llm_status') return false;
        if (command === 'get_language_preference') return 'ja';
        return '/models/llm/model.gguf';
      },
    });
    await flow.handleGenerateSummary();
    expect(invoke).toHaveBeenCalledWith('tessalune_llm_ensure_ready_for_language', {
      language: 'ja',
      meetingId: 'm1',
    });
    expect(service.processTranscript).toHaveBeenCalled();
  });

  it('stops with the set-up notice when the local model cannot be made ready', async () => {
    const { flow, service, notify } = bench({
      props: { modelConfig: { provider: 'tessalune', model: 'ministral' } },
      deps: { isCloudAvailable: () => false },
      invoke: async (command) => {
        if (command === 'tessalune_llm_ensure_ready_for_language') throw 'download failed';
        return false;
      },
    });
    await flow.handleGenerateSummary('', true);
    expect(service.processTranscript).not.toHaveBeenCalled();
    expect(notify.error).toHaveBeenCalledWith('summary.stillSettingUp', undefined, 5000);
    expect(flow.getSnapshot().summaryStatus).toBe('idle');
  });

  it('restores the previous revision on undo, and only hides the offer without one', async () => {
    const previous = { markdown: '# Before', generated_at: 't0' };
    const withRevision = bench({
      service: {
        getPreviousRevision: vi.fn(async () => ({ available: true, content: previous })),
        save: vi.fn(async () => ({})),
      },
    });
    withRevision.poller.setUndoTimer('m1', NOW + 10_000);
    await withRevision.flow.handleUndo();
    expect(withRevision.props.setAiSummary).toHaveBeenCalledWith(previous);
    // The restored notes are stored, so they are what the meeting opens with next time.
    expect(withRevision.service.save).toHaveBeenCalledWith({ meetingId: 'm1', summary: previous });
    expect(withRevision.poller.getUndoTimer('m1')).toBeNull();

    const without = bench({ service: { save: vi.fn(async () => ({})) } });
    await without.flow.handleUndo();
    expect(without.props.setAiSummary).not.toHaveBeenCalled();
    expect(without.service.save).not.toHaveBeenCalled();
    expect(without.notify.success).not.toHaveBeenCalled();
  });

  it('offers an undo window another part of the page opened, until it is dismissed', () => {
    const { flow, props, poller } = bench();
    flow.update(props);
    expect(flow.getSnapshot().undoUntil).toBeNull();
    poller.setUndoTimer('m1', NOW + 60_000);
    flow.update(props);
    expect(flow.getSnapshot().undoUntil).toBe(NOW + 60_000);
    flow.handleUndoDismiss();
    flow.update(props);
    expect(flow.getSnapshot().undoUntil).toBeNull();
    poller.setUndoTimer('other', NOW + 60_000);
    flow.update(props);
    expect(flow.getSnapshot().undoUntil).toBeNull();
  });

  it('sees a completion in a new generated_at while a job runs', () => {
    const { flow, props, poller } = bench({
      props: { aiSummary: { markdown: 'a', generated_at: 't0' } },
    });
    poller.setSummaryStatus('m1', 'processing');
    poller.setSummaryBaseline('m1', 't0');
    const restored = new SummaryGenerationFlow(props, {
      ...(flow as unknown as { deps: GenerationDeps }).deps,
    });
    expect(restored.getSnapshot().summaryStatus).toBe('processing');
    restored.update({ ...props, aiSummary: { markdown: 'a', generated_at: 't0' } });
    expect(restored.getSnapshot().summaryStatus).toBe('processing');
    restored.update({ ...props, aiSummary: { markdown: 'b', generated_at: 't1' } });
    expect(restored.getSnapshot().summaryStatus).toBe('completed');
    expect(poller.getSummaryStatus('m1')).toBe('completed');
  });

  it.each([
    ['a fresh meeting with a model', '2026-03-02T09:27:00Z', { model: 'gpt-4o' }, 1],
    ['an older meeting', '2026-03-02T09:20:00Z', { model: 'gpt-4o' }, 0],
    ['a fresh meeting without any model', '2026-03-02T09:27:00Z', null, 0],
  ])('auto-generates %s', async (_name, createdAt, config, calls) => {
    const { flow, props, service } = bench({
      props: { meeting: { id: 'm1', title: 'New', created_at: createdAt } },
      invoke: async (command) => (command === 'api_get_model_config' ? config : false),
    });
    flow.update(props);
    await vi.waitFor(() => expect(service.processTranscript).toHaveBeenCalledTimes(calls));
    await new Promise((resolve) => setTimeout(resolve, 10));
    flow.update(props);
    expect(service.processTranscript).toHaveBeenCalledTimes(calls);
  });
});

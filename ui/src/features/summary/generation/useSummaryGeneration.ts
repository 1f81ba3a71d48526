import { useLayoutEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { Analytics } from '../../../services/analytics/Analytics';
import { emit as bridgeEmit } from '../../../services/events';
import { isCloudEdition as editionIsCloud } from '../../../services/edition';
import { invoke as defaultInvoke, type Invoke } from '../../../services/ipc';
import { createLocalAiApi, isLocalLlmLoaded } from '../../local-ai/api';
import { getStoredModelConfig } from '../../model-settings/api';
import { isCloudAvailable, isMeetingPrivate } from '../../../services/transport';
import {
  DEFAULT_CHUNK_SIZE,
  DEFAULT_OVERLAP,
  generatedAtOf,
  legacyIsEmpty,
  legacySections,
  meetingNameOf,
  qualifiesForAutoGeneration,
  transcriptTextFor,
  type AiSummary,
  type SegmentText,
} from './generation';
import { getSummaryStatusMessage } from '../panel/panelState';
import { UNDO_WINDOW_MS } from './poller';
import { pageSummaryService } from '../serviceSet';
import { RUNNING_STATES, type SummaryResponse, type SummaryService } from '../types';
import type { SummaryPollerApi } from './useSummaryPollerHost';

export const LOCAL_PROVIDERS: ReadonlySet<string> = new Set(['tessalune', 'ollama']);
export const SETUP_ERROR_DURATION_MS = 5_000;

// The page's summary editor (a block editor), as the generation reads it. `getContent` answers
// null while the editor is not open (another tab shows).
export interface SummaryEditorHandle {
  getContent(): Promise<{ markdown: string; blocks: unknown } | null>;
  getMarkdown(): Promise<string>;
  flushPendingSave(): Promise<void>;
}

// Notices, analytics and transport facts; the page's real ones unless a test passes others.
export interface GenerationDeps {
  service: SummaryService;
  invoke: Invoke;
  isMeetingPrivate: (meetingId: string) => boolean;
  isCloudAvailable: () => boolean;
  isCloudEdition: boolean;
  notify: {
    info(title: string): void;
    success(title: string, description?: string): void;
    error(title: string, description?: string, durationMs?: number): void;
    loading(title: string): string | number;
    dismiss(id: string | number): void;
  };
  emit: (event: string, payload: unknown) => void;
  analytics: Pick<
    typeof Analytics,
    'trackSummaryGenerationStarted' | 'trackCustomPromptUsed' | 'trackSummaryGenerationCompleted'
  >;
  now: () => number;
  t: (key: string) => string;
  // Cloud edition: the action-item extraction after a first generation.
  extractActionItems?: (meetingId: string) => Promise<unknown>;
}

export interface SummaryGenerationProps {
  meeting: { id: string; title: string; created_at: string };
  transcripts: readonly SegmentText[];
  modelConfig: { provider: string; model: string };
  isModelConfigLoading: boolean;
  selectedTemplate: string;
  // Sets the page's title from a generated name; the page skips it when the user set the title.
  onMeetingUpdated: (title: string) => void | Promise<void>;
  aiSummary: AiSummary | null;
  setAiSummary: (summary: AiSummary | null) => void;
  summaryEditor: SummaryEditorHandle | null;
  getNotepadMarkdown: () => string | Promise<string>;
  // The display name of a speaker label (names set by the user, else the default label).
  speakerName: (label: string) => string;
  onAfterTitleChange?: () => void;
  // The sidebar state's poller (useSidebar).
  poller: SummaryPollerApi;
  // Automatic generation of a fresh meeting: whether the meeting is being recorded, whether
  // the page has read the stored summary, and whether the notepad is ready.
  isRecording?: boolean;
  summaryLoaded?: boolean;
  notepadReady?: boolean;
  deps?: Partial<GenerationDeps>;
}

export interface SummaryGenerationState {
  summaryStatus: string;
  summaryError: string | null;
  undoUntil: number | null;
}

export interface SummaryGeneration {
  summaryStatus: string;
  summaryError: string | null;
  handleGenerateSummary: (
    customPrompt?: string,
    isFullRewrite?: boolean,
    templateOverride?: string,
  ) => Promise<void>;
  handleRegenerateSummary: () => Promise<void>;
  getSummaryStatusMessage: (status: string) => string;
  undoUntil: number | null;
  handleUndo: () => Promise<void>;
  handleUndoDismiss: () => void;
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

function defaultDeps(): GenerationDeps {
  return {
    service: pageSummaryService(),
    invoke: defaultInvoke,
    isMeetingPrivate,
    isCloudAvailable,
    isCloudEdition: editionIsCloud,
    notify: {
      info: (title) => toast.info(title),
      success: (title, description) => toast.success(title, { description }),
      error: (title, description, duration) => toast.error(title, { description, duration }),
      loading: (title) => toast.loading(title),
      dismiss: (id) => toast.dismiss(id),
    },
    emit: (event, payload) => void bridgeEmit(event, payload).catch(() => {}),
    analytics: Analytics,
    now: () => Date.now(),
    t: (key) => key,
  };
}

// The generation flow of the meeting page: first generation, regeneration with undo, the
// automatic generation of a fresh meeting, and the completion seen through the summary value.
// The page's hook feeds it the latest props after every render (update) and reads its state.
// Thread-safety: the page's thread only.
export class SummaryGenerationFlow {
  private props: SummaryGenerationProps;
  private readonly deps: GenerationDeps;
  private meetingId: string;
  private state: SummaryGenerationState;
  private readonly listeners = new Set<() => void>();
  private firstTranscript = '';
  private examined: string | null = null;
  private autoEnabled = false;

  constructor(props: SummaryGenerationProps, deps: GenerationDeps) {
    this.props = props;
    this.deps = deps;
    this.meetingId = props.meeting.id;
    this.state = this.restoredState();
  }

  private restoredState(): SummaryGenerationState {
    const restored = this.props.poller.getSummaryStatus(this.meetingId);
    if (restored) console.log(`🔄 Restoring summary status from global state: ${restored}`);
    return {
      summaryStatus: restored ?? 'idle',
      summaryError: null,
      undoUntil: this.props.poller.getUndoTimer(this.meetingId),
    };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): SummaryGenerationState => this.state;

  private set(change: Partial<SummaryGenerationState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }

  private setState(state: string, alsoPoller = false): void {
    this.set({ summaryStatus: state });
    if (alsoPoller) this.props.poller.setSummaryStatus(this.meetingId, state);
  }

  private setError(text: string | null): void {
    this.set({ summaryError: text });
  }

  private setUndo(deadline: number | null): void {
    this.props.poller.setUndoTimer(this.meetingId, deadline);
    this.set({ undoUntil: deadline });
  }

  // The page's latest props: a new meeting takes its own state; a new generated_at while a
  // job runs is its completion; a fresh meeting may generate by itself.
  update(props: SummaryGenerationProps): void {
    this.props = props;
    if (props.meeting.id !== this.meetingId) {
      this.meetingId = props.meeting.id;
      this.firstTranscript = '';
      this.autoEnabled = false;
      this.state = this.restoredState();
      for (const listener of this.listeners) listener();
    }
    // An undo window another part of the page opened (notes applied from the assistant).
    const undo = props.poller.getUndoTimer(this.meetingId);
    if (undo !== null && undo !== this.state.undoUntil) this.set({ undoUntil: undo });
    this.checkCompletion();
    this.checkAutoGeneration();
  }

  private checkCompletion(): void {
    if (!RUNNING_STATES.has(this.state.summaryStatus) || !this.props.aiSummary) return;
    const generatedAt = generatedAtOf(this.props.aiSummary);
    const stored = this.props.poller.getSummaryBaseline(this.meetingId);
    const baseline = stored !== null ? stored : generatedAt;
    if (generatedAt && generatedAt !== baseline) {
      this.setState('completed', true);
      this.props.poller.setSummaryBaseline(this.meetingId, null);
    }
  }

  private checkAutoGeneration(): void {
    const props = this.props;
    const hasSummary = !!props.aiSummary;
    const hasSegments = props.transcripts.length > 0;
    if (props.summaryLoaded ?? true) {
      const verdict = qualifiesForAutoGeneration({
        hasSummary,
        hasSegments,
        isRecording: props.isRecording ?? false,
        alreadyExamined: this.examined === this.meetingId,
        createdAt: props.meeting.created_at,
        now: this.deps.now(),
      });
      if (verdict === 'too-old') {
        this.examined = this.meetingId;
        console.log(
          '⏭️ Meeting is older than 5 minutes with no summary - skipping auto-generation (likely a fetch failure)',
        );
      } else if (verdict === 'check') {
        this.examined = this.meetingId;
        console.log('🚀 Brand new meeting with no summary, checking for auto-generation...');
        const meetingId = this.meetingId;
        void this.autoGenerationAvailable().then((on) => {
          if (on && this.meetingId === meetingId) {
            this.autoEnabled = true;
            this.checkAutoGeneration();
          }
        });
      }
    }
    if (!this.autoEnabled || props.isModelConfigLoading || !hasSegments) return;
    if (!hasSummary && !(props.notepadReady ?? true)) return;
    this.autoEnabled = false;
    const { provider, model } = props.modelConfig;
    console.log(`🤖 Auto-generating summary with ${provider}/${model}...`);
    void this.handleGenerateSummary('');
  }

  private async autoGenerationAvailable(): Promise<boolean> {
    const d = this.deps;
    if (d.isCloudEdition) return true;
    try {
      const config = (await getStoredModelConfig(d.invoke)) as { model?: string } | null;
      if (config?.model) return true;
    } catch {
      // The local model may still serve.
    }
    try {
      return await isLocalLlmLoaded(d.invoke);
    } catch {
      return false;
    }
  }

  private async applyTitle(name: string | null, isRegeneration: boolean) {
    if (!name || isRegeneration) return;
    try {
      await this.props.onMeetingUpdated(name);
    } catch (error) {
      console.warn('Failed to update the meeting title:', error);
    }
  }

  // The event goes without a duration: the command takes whole seconds only, and the
  // interface reports none.
  private trackOutcome(success: boolean, error?: string) {
    const { provider, model } = this.props.modelConfig;
    void this.deps.analytics.trackSummaryGenerationCompleted(
      provider,
      model,
      success,
      undefined,
      error,
    );
  }

  private resultHandler(isRegeneration: boolean) {
    return async (answer: SummaryResponse) => {
      const d = this.deps;
      if (answer.status === 'error' || answer.status === 'failed') {
        const text =
          answer.error ||
          (isRegeneration ? 'Summary regeneration failed' : 'Summary generation failed');
        this.setError(text);
        this.setState('error');
        d.notify.error(
          this.deps.t(isRegeneration ? 'summary.regenerateFailed' : 'summary.generateFailed'),
          text.includes('Connection refused') ? this.deps.t('summary.connectionRefused') : text,
        );
        this.trackOutcome(false, text);
        return;
      }
      if (answer.status !== 'completed' || !answer.data) return;
      const data = answer.data;
      const name = meetingNameOf(answer);
      await this.applyTitle(name, isRegeneration);
      if (typeof data['markdown'] === 'string') {
        this.props.setAiSummary({
          markdown: data['markdown'],
          generated_at: typeof data['generated_at'] === 'string' ? data['generated_at'] : undefined,
        });
      } else if (legacyIsEmpty(data)) {
        this.setError('Summary generation completed but returned empty content.');
        this.setState('error');
        this.trackOutcome(false, 'Empty summary generated');
        return;
      } else {
        this.props.setAiSummary(legacySections(data));
      }
      this.setState('completed');
      if (isRegeneration) this.setUndo(d.now() + UNDO_WINDOW_MS);
      if (name && !isRegeneration) this.props.onAfterTitleChange?.();
      this.trackOutcome(true);
    };
  }

  private startPoll(
    processId: string,
    isRegeneration: boolean,
    handler: (answer: SummaryResponse) => void,
  ) {
    this.props.poller.startSummaryPolling(
      this.meetingId,
      processId,
      handler,
      isRegeneration ? 'regenerating' : 'processing',
      generatedAtOf(this.props.aiSummary),
    );
  }

  private async generate(
    transcriptText: string,
    customPrompt = '',
    isRegeneration = false,
    templateId?: string,
  ) {
    const d = this.deps;
    const page = this.props;
    this.setState(isRegeneration ? 'regenerating' : 'processing');
    this.setError(null);
    try {
      if (!transcriptText.trim()) {
        throw new Error('No transcript text available. Please add some text first.');
      }
      if (!isRegeneration) this.firstTranscript = transcriptText;
      const template = templateId || page.selectedTemplate;
      const { provider, model } = page.modelConfig;
      const created = Date.parse(page.meeting.created_at);
      void d.analytics.trackSummaryGenerationStarted(
        provider,
        model,
        transcriptText.length,
        Number.isNaN(created) ? undefined : (d.now() - created) / 60_000,
      );
      if (customPrompt.trim()) {
        void d.analytics.trackCustomPromptUsed(customPrompt.trim().length);
      }
      let notes = '';
      try {
        notes = (await page.getNotepadMarkdown()) ?? '';
      } catch (error) {
        console.warn('Failed to read the notepad:', error);
      }
      const request = {
        text: transcriptText,
        model: provider,
        modelName: model,
        meetingId: this.meetingId,
        chunkSize: DEFAULT_CHUNK_SIZE,
        overlap: DEFAULT_OVERLAP,
        customPrompt,
        templateId: template,
        userNotesMarkdown: notes,
      };
      if (!d.isCloudEdition) {
        const answer = await d.service.processTranscript(request);
        this.startPoll(answer.process_id, isRegeneration, (polled) =>
          this.resultHandler(isRegeneration)(polled),
        );
        return;
      }
      const answer = await d.service.processTranscript(request);
      const markdown = answer.data?.markdown;
      if (typeof markdown !== 'string' || !markdown) {
        this.setError('Summary generation returned empty content.');
        this.setState('error');
        this.props.poller.setSummaryStatus(this.meetingId, null);
        this.trackOutcome(false, 'Empty summary');
        return;
      }
      const name = typeof answer.data?.meeting_name === 'string' ? answer.data.meeting_name : null;
      await this.applyTitle(name, isRegeneration);
      this.props.setAiSummary({ markdown, generated_at: new Date(d.now()).toISOString() });
      this.setState('completed', true);
      d.emit('summary-completed', { meeting_id: this.meetingId, source: 'cloud' });
      if (isRegeneration) this.setUndo(d.now() + UNDO_WINDOW_MS);
      this.props.onAfterTitleChange?.();
      this.trackOutcome(true);
      if (!isRegeneration && d.extractActionItems) {
        d.emit('cloud-action-items-extraction-started', { meeting_id: this.meetingId });
        void d
          .extractActionItems(this.meetingId)
          .catch((error: unknown) => console.warn('Action-item extraction failed:', error))
          .finally(() => d.emit('cloud-action-items-refetch', { meeting_id: this.meetingId }));
      }
    } catch (error) {
      const message = errorText(error);
      if (message.toLowerCase().includes('already in progress')) {
        this.setState('processing');
        this.props.poller.startSummaryPolling(
          this.meetingId,
          this.meetingId,
          (polled) => {
            if (polled.status === 'error' || polled.status === 'failed') {
              this.setError(polled.error || 'Summary generation failed');
              this.setState('error');
            }
          },
          'processing',
          generatedAtOf(this.props.aiSummary),
        );
        return;
      }
      this.setError(message);
      this.setState('error');
      if (d.isCloudEdition) this.props.poller.setSummaryStatus(this.meetingId, null);
      else if (isRegeneration) this.props.setAiSummary(null);
      d.notify.error(
        this.deps.t(isRegeneration ? 'summary.regenerateFailed' : 'summary.generateFailed'),
        message,
      );
      this.trackOutcome(false, message);
    }
  }

  private async takeSnapshot() {
    const d = this.deps;
    const editor = this.props.summaryEditor;
    try {
      const content = editor ? await editor.getContent() : null;
      if (content) {
        await d.service.savePreRegenerationSnapshot(
          this.meetingId,
          content.markdown,
          content.blocks,
        );
      } else {
        await d.service.savePreRegenerationSnapshot(this.meetingId);
      }
    } catch (error) {
      console.warn('Failed to save the pre-regeneration snapshot:', error);
    }
  }

  // Makes the local model ready when this generation runs on it; false stops the generation.
  private async localEngineReady(): Promise<boolean> {
    const d = this.deps;
    const { provider } = this.props.modelConfig;
    if (d.isCloudEdition || !LOCAL_PROVIDERS.has(provider)) return true;
    if (!d.isMeetingPrivate(this.meetingId) && d.isCloudAvailable()) return true;
    let notice: string | number | null = null;
    try {
      const localAi = createLocalAiApi(d.invoke);
      const loaded = await isLocalLlmLoaded(d.invoke).catch(() => false);
      if (loaded) return true;
      notice = d.notify.loading(this.deps.t('summary.gettingReady'));
      let language = 'en';
      try {
        const stored = await localAi.getLanguagePreference();
        if (stored) language = stored;
      } catch {
        // English stands.
      }
      try {
        await localAi.ensureLlmReadyForLanguage(language, this.meetingId);
      } catch (error) {
        console.warn('The local model could not be made ready:', error);
        d.notify.dismiss(notice);
        notice = null;
        d.notify.error(this.deps.t('summary.stillSettingUp'), undefined, SETUP_ERROR_DURATION_MS);
        return false;
      }
      d.notify.dismiss(notice);
      return true;
    } catch (error) {
      console.warn('The local model check failed:', error);
      if (notice !== null) d.notify.dismiss(notice);
      d.notify.error(this.deps.t('summary.notAvailable'), undefined, SETUP_ERROR_DURATION_MS);
      return false;
    }
  }

  async handleGenerateSummary(customPrompt = '', isFullRewrite = false, templateOverride?: string) {
    const d = this.deps;
    const page = this.props;
    if (page.isModelConfigLoading) {
      d.notify.info(this.deps.t('summary.loadingSettings'));
      return;
    }
    if (page.transcripts.length === 0) {
      d.notify.error(this.deps.t('summary.noTranscripts'));
      return;
    }
    const template = templateOverride || page.selectedTemplate;
    if (isFullRewrite) {
      this.setState('regenerating', true);
      this.props.poller.setSummaryBaseline(this.meetingId, generatedAtOf(page.aiSummary));
    }
    if (!(await this.localEngineReady())) {
      if (isFullRewrite) {
        this.setState('idle');
        this.props.poller.setSummaryStatus(this.meetingId, null);
      }
      return;
    }
    if (isFullRewrite) {
      this.setUndo(null);
      await this.takeSnapshot();
    }
    const text = transcriptTextFor(page.transcripts, page.speakerName);
    await this.generate(text, customPrompt, isFullRewrite, template);
  }

  async handleRegenerateSummary() {
    const page = this.props;
    this.setUndo(null);
    const text =
      page.transcripts.length > 0
        ? transcriptTextFor(page.transcripts, page.speakerName, ' ')
        : this.firstTranscript;
    if (!text.trim()) {
      console.log('No original transcript available for regeneration');
      return;
    }
    await this.takeSnapshot();
    await this.generate(text, '', true);
  }

  async handleUndo() {
    const d = this.deps;
    try {
      const previous = await d.service.getPreviousRevision(this.meetingId);
      if (previous.available && previous.content) {
        this.props.setAiSummary(previous.content as AiSummary);
        this.setUndo(null);
        // The editor shows the restored notes without saving them: store them, or the next
        // visit would show the regenerated ones again.
        await d.service
          .save({ meetingId: this.meetingId, summary: previous.content })
          .catch((error: unknown) => console.warn('Failed to store the restored notes:', error));
        d.notify.success(
          this.deps.t('summary.notesRestored'),
          this.deps.t('summary.notesRestoredDesc'),
        );
      } else {
        this.setUndo(null);
      }
    } catch (error) {
      console.warn('Undo failed:', error);
      d.notify.error(this.deps.t('summary.undoFailed'));
      this.setUndo(null);
    }
  }

  handleUndoDismiss = (): void => this.setUndo(null);
}

// The meeting page's generation hook over one SummaryGenerationFlow.
export function useSummaryGeneration(props: SummaryGenerationProps): SummaryGeneration {
  const { t } = useTranslation();
  const [flow] = useState(
    () => new SummaryGenerationFlow(props, { ...defaultDeps(), t, ...props.deps }),
  );
  useLayoutEffect(() => flow.update(props));
  const state = useSyncExternalStore(flow.subscribe, flow.getSnapshot);
  return useMemo(
    () => ({
      ...state,
      handleGenerateSummary: (customPrompt?: string, isFullRewrite?: boolean, template?: string) =>
        flow.handleGenerateSummary(customPrompt, isFullRewrite, template),
      handleRegenerateSummary: () => flow.handleRegenerateSummary(),
      getSummaryStatusMessage,
      handleUndo: () => flow.handleUndo(),
      handleUndoDismiss: flow.handleUndoDismiss,
    }),
    [state, flow],
  );
}

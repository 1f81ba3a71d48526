import { Copy, PencilLine, RefreshCw, Sparkles, X } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import {
  Button,
  Dialog,
  IconButton,
  Spinner,
  TabList,
  TabPanel,
  TabsRoot,
} from '../../../components';
import { Analytics } from '../../../services/analytics/Analytics';
import type { TemplateInfo } from '../../templates';
import { isMarkdownSummary, type AiSummary, type SegmentText } from '../generation/generation';
import { LectureNotes, type LectureSummary } from './LectureNotes';
import { MarkdownView } from './MarkdownView';
import { chooseSummaryCard, initialTab, type PanelTab } from './panelState';
import {
  RUNNING_STEPS,
  runningStep,
  secondsLeft,
  summaryClipboardText,
  summaryCopyBody,
} from './panelCopy';
import { TemplateMenu } from './TemplateMenu';
import { RUNNING_STATES } from '../types';
import { DownloadErrorText } from '../../download-errors';
import { useDownloadTracker, type DownloadTracker } from './useDownloadTracker';
import { useMeetingContext } from './useMeetingContext';
import { useSaveIndicator } from './useSaveIndicator';
import type { SummaryGeneration, SummaryEditorHandle } from '../generation/useSummaryGeneration';
import './summary.css';

// What the summary editor is told of its saves (the panel's save indicator).
export interface SummaryEditorCallbacks {
  onEdit: () => void;
  onSaveStart: () => void;
  onSaveSuccess: () => void;
}

// The page's notepad, shown on the "Your Notepad" tab.
export interface NotepadSlot {
  content: ReactNode;
  hasContent: boolean;
  // Edited since the last generation (the stale-notes banner).
  editedSinceGeneration: boolean;
  // Flushes a pending save and clears the input and edit flags; run before every generation.
  prepareForGeneration?: () => Promise<void>;
  // The notepad's text for the copy button.
  copyText?: () => string | Promise<string>;
}

// The page's summary editor: rendered with the save callbacks, read through its handle.
export interface SummaryEditorSlot {
  render: (callbacks: SummaryEditorCallbacks) => ReactNode;
  handle: SummaryEditorHandle | null;
}

// The "Action Items" tab's content, from the action-items feature: its panel, the re-scan
// button for the toolbar, the open count for the tab label and its copy text.
export interface ActionItemsSlot {
  content: ReactNode;
  openCount: number;
  rescanButton?: ReactNode;
  copyText?: () => string;
}

export interface SummaryPanelProps {
  meeting: { id: string; title: string; created_at: string };
  isRecording: boolean;
  transcripts: readonly SegmentText[];
  aiSummary: AiSummary | null;
  lectureSummary: LectureSummary | null;
  // useSummaryGeneration's answer for this meeting.
  generation: SummaryGeneration;
  modelConfig: { provider: string; model: string } | null;
  // Opens the model settings; without it the hint to choose a model is plain text.
  onOpenModelSettings?: (() => void) | null;
  // The template library and the page's selected template; onTemplatesChanged reloads it.
  templates: readonly TemplateInfo[];
  selectedTemplate: string;
  onTemplateSelected: (templateId: string) => void;
  onTemplatesChanged: () => void;
  notepad: NotepadSlot;
  summaryEditor?: SummaryEditorSlot | null;
  actionItems?: ActionItemsSlot | null;
  // The page's requested tab (the "tab" query parameter), and whether it asked for the notepad.
  requestedTab?: string | null;
  showNotepadRequested?: boolean;
  // For tests: a download tracker in place of the page's.
  downloadTracker?: DownloadTracker;
}

function RunningCard() {
  const { t } = useTranslation();
  const [step, setStep] = useState<number | null>(0);
  useEffect(() => {
    const started = Date.now();
    const timer = setInterval(() => {
      const next = runningStep(Date.now() - started);
      setStep(next);
      if (next === null) clearInterval(timer);
    }, 500);
    return () => clearInterval(timer);
  }, []);
  return (
    <div className="summary-card" data-card="summary-running" role="status">
      <Sparkles size={24} aria-hidden="true" className="summary-card-icon" />
      <h3>{t('summary.generatingTitle')}</h3>
      <p className="summary-step">
        {step === null ? (
          <Spinner label={t('summary.generatingTitle')} />
        ) : (
          <>
            {t(RUNNING_STEPS[step]!)}
            <span className="summary-dots" aria-hidden="true" />
          </>
        )}
      </p>
      <p className="summary-card-text">{t('summary.stepAway')}</p>
      <p className="summary-card-text">{t('summary.notifyWhenReady')}</p>
    </div>
  );
}

function ProgressRing({ value, label }: { value: number; label: string }) {
  const percent = Math.round(Math.min(100, Math.max(0, value)));
  const circumference = 2 * Math.PI * 20;
  return (
    <div className="summary-ring" role="progressbar" aria-label={label} aria-valuenow={percent}>
      <svg viewBox="0 0 48 48" width="64" height="64" aria-hidden="true">
        <circle cx="24" cy="24" r="20" className="summary-ring-track" />
        <circle
          cx="24"
          cy="24"
          r="20"
          className="summary-ring-value"
          strokeDasharray={circumference}
          strokeDashoffset={circumference * (1 - percent / 100)}
        />
      </svg>
      <span className="summary-ring-label">{percent}%</span>
    </div>
  );
}

function UndoBanner({
  deadline,
  onUndo,
  onDismiss,
}: {
  deadline: number;
  onUndo: () => void;
  onDismiss: () => void;
}) {
  const { t } = useTranslation();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const left = secondsLeft(deadline, now);
  useEffect(() => {
    if (left === 0) onDismiss();
  }, [left, onDismiss]);
  if (left === 0) return null;
  return (
    <div className="banner banner-success summary-banner" data-testid="undo-banner" role="status">
      <div className="summary-banner-text">
        <strong>{t('summary.notesUpdated')}</strong>
        <span>
          {t('summary.undoFor')} {left}
          {t('summary.seconds')}
        </span>
      </div>
      <Button size="sm" onClick={onUndo}>
        {t('summary.undo')}
      </Button>
      <IconButton size="sm" label={t('summary.close')} icon={<X size={14} />} onClick={onDismiss} />
    </div>
  );
}

// The right-hand part of the meeting page: the notepad, the AI notes (or lecture notes) and
// the action items, with every stage of a summary job.
export function SummaryPanel(props: SummaryPanelProps) {
  const { t } = useTranslation();
  const { meeting, generation, aiSummary, lectureSummary, isRecording, notepad } = props;
  const { summaryStatus, summaryError, undoUntil } = generation;
  const hasLecture = !!lectureSummary;
  const hasSummary = !!aiSummary;
  const running = RUNNING_STATES.has(summaryStatus);
  const pageTracker = useDownloadTracker(meeting.id);
  const tracker = props.downloadTracker ?? pageTracker;
  const [context, setContext] = useMeetingContext(meeting.id);
  const [contextOpen, setContextOpen] = useState(false);
  const indicator = useSaveIndicator();

  const [chosenTab, setTab] = useState<PanelTab>(() =>
    initialTab({ requested: props.requestedTab, recording: isRecording, hasLecture }),
  );
  // The lecture tab stands in for the AI-notes tab whenever a lecture summary exists.
  const tab: PanelTab =
    hasLecture && chosenTab === 'ai-notes'
      ? 'lecture'
      : !hasLecture && chosenTab === 'lecture'
        ? 'ai-notes'
        : chosenTab;

  // Changes seen between renders: a recording that starts shows the notepad; a summary that
  // arrives after a job passed through "summarizing" or "regenerating" shows the notes.
  const [seen, setSeen] = useState({
    recording: isRecording,
    summary: aiSummary,
    lecture: lectureSummary,
    status: summaryStatus,
    // A job passed through "summarizing" or "regenerating", and a summary arrived since.
    jobSeen: false,
    arrived: false,
    generatedAt: '',
    staleDismissed: false,
  });
  const generatedAt = (aiSummary as { generated_at?: string } | null)?.generated_at ?? '';
  if (
    seen.recording !== isRecording ||
    seen.summary !== aiSummary ||
    seen.lecture !== lectureSummary ||
    seen.status !== summaryStatus ||
    seen.generatedAt !== generatedAt
  ) {
    const jobNow = summaryStatus === 'summarizing' || summaryStatus === 'regenerating';
    let jobSeen = seen.jobSeen || jobNow;
    const changed = seen.summary !== aiSummary || seen.lecture !== lectureSummary;
    let arrived = seen.arrived || (jobSeen && changed && !!(aiSummary || lectureSummary));
    if (isRecording && !seen.recording) setTab('notepad');
    if (arrived && !RUNNING_STATES.has(summaryStatus)) {
      if (!props.showNotepadRequested && !isRecording)
        setTab(lectureSummary ? 'lecture' : 'ai-notes');
      jobSeen = false;
      arrived = false;
    } else if (summaryStatus === 'error') {
      jobSeen = false;
      arrived = false;
    }
    setSeen({
      recording: isRecording,
      summary: aiSummary,
      lecture: lectureSummary,
      status: summaryStatus,
      jobSeen,
      arrived,
      generatedAt,
      staleDismissed: seen.generatedAt === generatedAt ? seen.staleDismissed : false,
    });
  }
  const staleDismissed = seen.staleDismissed;
  const setStaleDismissed = (dismissed: boolean) =>
    setSeen((current) => ({ ...current, staleDismissed: dismissed }));
  const staleBanner =
    tab === 'ai-notes' && hasSummary && notepad.editedSinceGeneration && !staleDismissed;

  const prepare = async () => {
    try {
      await notepad.prepareForGeneration?.();
    } catch (error) {
      console.warn('Failed to save the notepad before generating:', error);
    }
  };
  const generate = async (customPrompt: string, fullRewrite = false, template?: string) => {
    await prepare();
    await generation.handleGenerateSummary(customPrompt, fullRewrite, template);
  };
  const regenerate = async () => {
    void Analytics.trackButtonClick('regenerate_summary', 'meeting_details');
    await prepare();
    await generation.handleRegenerateSummary();
  };

  const card = chooseSummaryCard({ summaryStatus, hasSummary, download: tracker.status });
  const busy = summaryStatus === 'processing' || summaryStatus === 'regenerating';
  const noModel = !props.modelConfig?.provider || !props.modelConfig?.model;

  const copy = async () => {
    try {
      if (tab === 'notepad') {
        await navigator.clipboard.writeText(String((await notepad.copyText?.()) ?? ''));
        return;
      }
      if (tab === 'action-items') {
        const text = props.actionItems?.copyText?.();
        if (!text) {
          toast.error(t('actionItems.noItemsToCopy'));
          return;
        }
        try {
          await navigator.clipboard.writeText(text);
          toast.success(t('actionItems.copied'));
        } catch (error) {
          console.warn('Copy failed:', error);
          toast.error(t('actionItems.copyFailed'));
        }
        return;
      }
      let editorMarkdown: string | null = null;
      try {
        editorMarkdown = (await props.summaryEditor?.handle?.getMarkdown()) ?? null;
      } catch {
        editorMarkdown = null;
      }
      const body = summaryCopyBody(editorMarkdown, aiSummary);
      if (!body.trim()) {
        toast.error(t('summary.nothingToCopy'));
        return;
      }
      await navigator.clipboard.writeText(summaryClipboardText(meeting, body, new Date()));
      toast.success(t('summary.copied'));
      void Analytics.trackCopy('summary', { has_markdown: isMarkdownSummary(aiSummary) });
    } catch (error) {
      console.warn('Copy failed:', error);
      toast.error(t('summary.copyFailed'));
    }
  };

  const hasTabContent =
    tab === 'notepad'
      ? notepad.hasContent
      : tab === 'action-items'
        ? (props.actionItems?.openCount ?? 0) > 0 || !!props.actionItems?.copyText
        : hasSummary;
  const copyLabel =
    tab === 'notepad'
      ? t('summary.copyNotepad')
      : tab === 'action-items'
        ? t('summary.copyActionItems')
        : t('summary.copySummary');

  const openCount = props.actionItems?.openCount ?? 0;
  const tabs = [
    { id: 'notepad', label: t('summary.tabNotepad') },
    hasLecture
      ? { id: 'lecture', label: t('summary.tabLecture') }
      : { id: 'ai-notes', label: t('summary.tabAiNotes') },
    {
      id: 'action-items',
      label:
        openCount > 0 ? `${t('summary.tabActionItems')} ${openCount}` : t('summary.tabActionItems'),
    },
  ];

  const editorCallbacks: SummaryEditorCallbacks = {
    onEdit: indicator.onEdit,
    onSaveStart: indicator.onSaveStart,
    onSaveSuccess: indicator.onSaveSuccess,
  };

  const aiNotes = () => {
    if (card === 'summary-running') return <RunningCard />;
    if (card === 'download-active')
      return (
        <div className="summary-card" data-card="download-active">
          <h3>{t('summary.preparingTitle')}</h3>
          <ProgressRing value={tracker.progress} label={t('summary.preparingTitle')} />
          <div className="banner banner-warning summary-banner">
            <div className="summary-banner-text">
              <strong>{t('summary.keepWorking')}</strong>
              <span>{t('summary.startsWhenReady')}</span>
            </div>
          </div>
        </div>
      );
    if (card === 'download-failed')
      return (
        <div className="summary-card" data-card="download-failed">
          <h3>{t('summary.preparingFailedTitle')}</h3>
          <p className="summary-card-text">{t('summary.preparingFailedText')}</p>
          {tracker.error && (
            <p className="summary-card-text summary-card-reason" role="alert">
              <DownloadErrorText error={tracker.error} subject={t('downloadError.theLocalModel')} />
            </p>
          )}
          <Button variant="primary" onClick={() => void tracker.retry()}>
            {t('summary.tryAgain')}
          </Button>
        </div>
      );
    if (card === 'summary-failed')
      return (
        <div className="summary-card" data-card="summary-failed">
          <h3>{t('summary.failedTitle')}</h3>
          <p className="summary-card-text">{t('summary.failedText')}</p>
          <Button variant="primary" onClick={() => void generate(context)}>
            {t('summary.tryAgain')}
          </Button>
        </div>
      );
    if (hasSummary) {
      if (props.transcripts.length === 0) return null;
      return (
        <div className="summary-notes">
          {indicator.state !== 'idle' && (
            <span className="summary-save-state" role="status">
              {indicator.state === 'saving' ? t('summary.saving') : t('summary.saved')}
            </span>
          )}
          {props.summaryEditor ? (
            props.summaryEditor.render(editorCallbacks)
          ) : isMarkdownSummary(aiSummary) ? (
            <MarkdownView markdown={aiSummary.markdown} />
          ) : (
            <MarkdownView markdown={summaryCopyBody(null, aiSummary)} />
          )}
          {summaryStatus === 'error' && summaryError && (
            <div className="banner banner-danger" role="alert">
              {summaryError}
            </div>
          )}
        </div>
      );
    }
    if (isRecording)
      return (
        <div className="empty-state" data-card="listening">
          <h3>{t('summary.listeningTitle')}</h3>
          <p>{t('summary.listeningText')}</p>
        </div>
      );
    return (
      <div className="empty-state" data-card="empty">
        <h3>{t('summary.emptyTitle')}</h3>
        <p>{t('summary.emptyText')}</p>
        <Button
          variant="primary"
          icon={<Sparkles size={16} />}
          disabled={noModel || running}
          onClick={() => void generate(context)}
          data-testid="generate-notes"
        >
          {running ? t('summary.generating') : t('summary.generateNotes')}
        </Button>
        {!props.modelConfig?.model &&
          (props.onOpenModelSettings ? (
            <button
              type="button"
              className="link-btn"
              onClick={props.onOpenModelSettings}
              data-testid="open-model-settings"
            >
              {t('summary.selectModel')}
            </button>
          ) : (
            <p className="field-hint">{t('summary.selectModel')}</p>
          ))}
      </div>
    );
  };

  return (
    <section className="summary-panel" data-testid="summary-panel" data-status={summaryStatus}>
      <TabsRoot value={tab} onValueChange={(id) => setTab(id as PanelTab)}>
        <div className="summary-toolbar">
          <TabList label={t('summary.panelLabel')} items={tabs} />
          {!running && (
            <div className="summary-actions">
              {tab === 'ai-notes' && hasSummary && (
                <Button
                  size="sm"
                  icon={<RefreshCw size={14} />}
                  disabled={busy}
                  onClick={() => void regenerate()}
                  data-testid="regenerate-summary"
                >
                  {t('summary.regenerate')}
                </Button>
              )}
              {tab === 'ai-notes' && (
                <Button
                  size="sm"
                  icon={<PencilLine size={14} />}
                  onClick={() => setContextOpen(true)}
                >
                  {context ? t('summary.editContext') : t('summary.addContext')}
                </Button>
              )}
              {tab === 'ai-notes' && props.templates.length > 0 && (
                <TemplateMenu
                  meetingId={meeting.id}
                  templates={props.templates}
                  selectedTemplate={props.selectedTemplate}
                  onChanged={props.onTemplatesChanged}
                  onChosen={(templateId) => {
                    props.onTemplateSelected(templateId);
                    if (!isRecording) void generate(context, true, templateId);
                  }}
                />
              )}
              {tab === 'action-items' && props.actionItems?.rescanButton}
              {hasTabContent && (
                <IconButton
                  size="sm"
                  label={copyLabel}
                  icon={<Copy size={14} />}
                  onClick={() => void copy()}
                />
              )}
            </div>
          )}
        </div>
        {undoUntil !== null && (
          <UndoBanner
            deadline={undoUntil}
            onUndo={() => void generation.handleUndo().then(generation.handleUndoDismiss)}
            onDismiss={generation.handleUndoDismiss}
          />
        )}
        {/* The notepad stays mounted on every tab, so its saves run whatever shows. */}
        <TabPanel value="notepad" className="summary-tab" forceMount hidden={tab !== 'notepad'}>
          {notepad.content}
        </TabPanel>
        {hasLecture ? (
          <TabPanel value="lecture" className="summary-tab">
            <LectureNotes lecture={lectureSummary} />
          </TabPanel>
        ) : (
          <TabPanel value="ai-notes" className="summary-tab" data-testid="ai-notes">
            {staleBanner && (
              <div className="banner banner-warning summary-banner" data-testid="stale-banner">
                <div className="summary-banner-text">
                  <strong>{t('summary.staleTitle')}</strong>
                  <span>{t('summary.staleText')}</span>
                </div>
                <Button
                  size="sm"
                  onClick={() => {
                    setStaleDismissed(true);
                    void generate(context, true);
                  }}
                >
                  {t('summary.regenerate')}
                </Button>
                <IconButton
                  size="sm"
                  label={t('summary.close')}
                  icon={<X size={14} />}
                  onClick={() => setStaleDismissed(true)}
                />
              </div>
            )}
            {aiNotes()}
          </TabPanel>
        )}
        <TabPanel value="action-items" className="summary-tab">
          {/* The action-items feature's panel goes here (ActionItemsSlot.content). */}
          {props.actionItems?.content ?? null}
        </TabPanel>
      </TabsRoot>
      <Dialog
        open={contextOpen}
        onOpenChange={setContextOpen}
        title={t('summary.contextTitle')}
        description={t('summary.contextDescription')}
        closeLabel={t('summary.close')}
      >
        <textarea
          className="summary-context-text"
          value={context}
          placeholder={t('summary.contextPlaceholder')}
          aria-label={t('summary.contextTitle')}
          onChange={(event) => setContext(event.target.value)}
        />
        <div className="summary-context-actions">
          <Button
            variant="primary"
            disabled={busy}
            onClick={() => {
              void generate(context, true);
              setContextOpen(false);
            }}
          >
            {busy ? t('summary.regenerating') : t('summary.apply')}
          </Button>
          <span className="summary-context-warning">{t('summary.contextWarning')}</span>
        </div>
      </Dialog>
    </section>
  );
}

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { useOptionalAuth } from '../../session/auth/AuthContext';
import { useSidebar } from '../sidebar/SidebarProvider';
import { useActionItemsTab } from '../../features/action-items';
import type { SummaryPanelSlotProps } from '../../features/meetings/MeetingDetailsPage';
import { hasRealContent } from '../../features/meetings/notesMarkdown';
import { SummaryEditor } from '../../features/meetings/SummaryEditor';
import {
  isMarkdownSummary,
  pageSummaryService,
  SummaryPanel,
  useSummaryGeneration,
  type ActionItemsSlot,
  type AiSummary,
  type LectureSummary,
  type NotepadSlot,
  type SummaryEditorHandle,
  type SummaryEditorSlot,
} from '../../features/summary';
import { summaryCopyBody } from '../../features/summary/panelCopy';
import { createLocalTemplateService, type TemplateInfo } from '../../features/templates';
import { invoke } from '../../services/ipc';
import { useModelConfig } from '../../features/model-settings';

export const DEFAULT_TEMPLATE = 'standard_meeting';
export const MODEL_SETTINGS_ROUTE = '/settings?tab=summaryModels';

function useTemplateLibrary(): { templates: TemplateInfo[]; reload: () => void } {
  const service = useMemo(() => createLocalTemplateService(invoke), []);
  const [templates, setTemplates] = useState<TemplateInfo[]>([]);
  const reload = useCallback(() => {
    service
      .listAll()
      .then(setTemplates, (error: unknown) =>
        console.warn('[SummaryPanel] Failed to list templates:', error),
      );
  }, [service]);
  useEffect(reload, [reload]);
  return { templates, reload };
}

// The meeting page's summary place: the summaries panel with its generation flow, the page's
// notepad and summary editor, the template library and the model configuration.
export function SummaryPanelAdapter(props: SummaryPanelSlotProps) {
  const { meeting, summary, summaryEditorRef, notes, recordingHere } = props;
  const { summaryPoller } = useSidebar();
  const [params] = useSearchParams();
  const { config: stored, loading: configLoading } = useModelConfig();
  const config = useMemo(
    () =>
      stored && (stored.provider || stored.model)
        ? { provider: stored.provider, model: stored.model }
        : null,
    [stored],
  );
  const navigate = useNavigate();
  // The model settings are a developer tab; others keep the plain hint.
  const openModelSettings = useOptionalAuth()?.isDeveloper
    ? () => void navigate(MODEL_SETTINGS_ROUTE)
    : null;
  const { templates, reload: reloadTemplates } = useTemplateLibrary();
  const actionItems: ActionItemsSlot = useActionItemsTab({
    id: meeting.id,
    title: meeting.title,
    created_at: meeting.createdAt,
  });
  const [chosenTemplate, setChosenTemplate] = useState<string | null>(null);
  const selectedTemplate = chosenTemplate ?? (meeting.templateId || DEFAULT_TEMPLATE);
  const aiSummary = summary.summary as AiSummary | null;
  const lecture = (summary.lecture ?? null) as LectureSummary | null;
  const panelMeeting = useMemo(
    () => ({ id: meeting.id, title: meeting.title, created_at: meeting.createdAt }),
    [meeting.id, meeting.title, meeting.createdAt],
  );

  // The flow reads the editor through this handle at call time; the editor exists only while
  // the AI-notes tab shows it.
  const editorHandle = useMemo<SummaryEditorHandle>(
    () => ({
      getContent: async () => summaryEditorRef.current?.getContent() ?? null,
      getMarkdown: async () => summaryEditorRef.current?.getContent()?.markdown ?? '',
      flushPendingSave: async () => summaryEditorRef.current?.flush(),
    }),
    [summaryEditorRef],
  );

  const generation = useSummaryGeneration({
    meeting: panelMeeting,
    transcripts: props.transcripts,
    modelConfig: config ?? { provider: '', model: '' },
    isModelConfigLoading: configLoading,
    selectedTemplate,
    onMeetingUpdated: props.onGeneratedTitle,
    aiSummary,
    setAiSummary: (value) => props.setAiSummary(value as Record<string, unknown> | null),
    summaryEditor: editorHandle,
    getNotepadMarkdown: props.getUserNotesMarkdown,
    speakerName: props.speakerName,
    poller: summaryPoller,
    isRecording: recordingHere,
    // The page decides the automatic summary of a fresh meeting (autoGenerate below).
    summaryLoaded: false,
  });

  // Every generation the panel or the page starts saves pending notes first.
  const { flushNotesBeforeGeneration } = props;
  const regenerate = useCallback(async () => {
    try {
      await flushNotesBeforeGeneration();
    } catch (error) {
      console.warn('[SummaryPanel] Failed to save the notepad before generating:', error);
    }
    await generation.handleRegenerateSummary();
  }, [flushNotesBeforeGeneration, generation]);
  const { registerGenerate } = props;
  useEffect(() => {
    registerGenerate(regenerate);
    return () => registerGenerate(null);
  }, [registerGenerate, regenerate]);

  const { autoGenerate, onAutoGenerated } = props;
  const autoStarted = useRef(false);
  useEffect(() => {
    if (!autoGenerate || configLoading || autoStarted.current) return;
    autoStarted.current = true;
    onAutoGenerated();
    const { provider, model } = config ?? { provider: '', model: '' };
    console.log(`🤖 Auto-generating summary with ${provider}/${model}...`);
    void (async () => {
      try {
        await flushNotesBeforeGeneration();
      } catch (error) {
        console.warn('[SummaryPanel] Failed to save the notepad before generating:', error);
      }
      await generation.handleGenerateSummary('');
    })();
  }, [
    autoGenerate,
    configLoading,
    config,
    onAutoGenerated,
    flushNotesBeforeGeneration,
    generation,
  ]);

  const notepad: NotepadSlot = {
    content: props.notepad,
    hasContent: hasRealContent(notes.contentJson ?? []) || notes.dirty,
    editedSinceGeneration: notes.editedSinceLastGeneration,
    prepareForGeneration: flushNotesBeforeGeneration,
    copyText: props.getUserNotesMarkdown,
  };

  const markdown = isMarkdownSummary(aiSummary)
    ? aiSummary.markdown
    : summaryCopyBody(null, aiSummary);
  const service = pageSummaryService;
  const summaryEditor: SummaryEditorSlot = {
    handle: editorHandle,
    render: (callbacks) => (
      <SummaryEditor
        ref={summaryEditorRef}
        meetingId={meeting.id}
        markdown={markdown}
        onEdit={callbacks.onEdit}
        onSaveStart={callbacks.onSaveStart}
        onSaveSuccess={callbacks.onSaveSuccess}
        onSave={async (text, blocks) => {
          const generatedAt = (aiSummary as { generated_at?: unknown } | null)?.generated_at;
          await service().save({
            meetingId: meeting.id,
            summary: {
              markdown: text,
              summary_json: blocks,
              ...(typeof generatedAt === 'string' ? { generated_at: generatedAt } : {}),
            },
          });
        }}
      />
    ),
  };

  const requestedTab = params.get('tab');
  return (
    <SummaryPanel
      meeting={panelMeeting}
      isRecording={recordingHere}
      transcripts={props.transcripts}
      aiSummary={aiSummary}
      lectureSummary={lecture}
      generation={generation}
      modelConfig={config}
      onOpenModelSettings={openModelSettings}
      templates={templates}
      selectedTemplate={selectedTemplate}
      onTemplateSelected={setChosenTemplate}
      onTemplatesChanged={reloadTemplates}
      notepad={notepad}
      summaryEditor={summaryEditor}
      actionItems={actionItems}
      requestedTab={requestedTab}
      showNotepadRequested={requestedTab === 'notepad'}
    />
  );
}

import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { BlockEditor, type BlockEditorHandle } from './BlockEditor';

export const SUMMARY_AUTOSAVE_MS = 3000;

export interface SummaryEditorHandle {
  hasUnsavedChanges(): boolean;
  // Saves now when there are unsaved changes; a failure is logged and the edits stay unsaved.
  flush(): Promise<void>;
  // The document as shown, as Markdown and as the editor's blocks.
  getContent(): { markdown: string; blocks: unknown[] } | null;
}

export interface SummaryEditorProps {
  meetingId: string;
  // The summary as Markdown; a new value replaces the document unless it holds unsaved edits.
  markdown: string;
  onSave: (markdown: string, blocks: unknown[]) => Promise<void>;
  // The save indicator's hooks: an edit, the start of a save and its success.
  onEdit?: () => void;
  onSaveStart?: () => void;
  onSaveSuccess?: () => void;
}

// The generated summary in the block editor, saved a few seconds after the last edit and on
// every flush (navigation, hiding the window, regeneration).
export const SummaryEditor = forwardRef<SummaryEditorHandle, SummaryEditorProps>(
  function SummaryEditor({ meetingId, markdown, onSave, onEdit, onSaveStart, onSaveSuccess }, ref) {
    const { t } = useTranslation();
    const editor = useRef<BlockEditorHandle | null>(null);
    const dirty = useRef(false);
    const timer = useRef<number | null>(null);
    const saving = useRef<Promise<void> | null>(null);
    const [, setVersion] = useState(0);

    useEffect(() => {
      if (!dirty.current) editor.current?.loadMarkdown(markdown);
    }, [markdown, meetingId]);

    const save = async () => {
      if (saving.current) await saving.current;
      if (!dirty.current || !editor.current) return;
      const blocks = editor.current.blocks();
      const text = editor.current.markdown();
      dirty.current = false;
      onSaveStart?.();
      const run = onSave(text, blocks).then(
        () => onSaveSuccess?.(),
        (error: unknown) => {
          console.error('[SummaryPanel] Failed to save summary edits:', error);
          dirty.current = true;
          // "Saving..." must not stay up for a save that did not happen.
          onEdit?.();
        },
      );
      saving.current = run;
      await run;
      saving.current = null;
      setVersion((v) => v + 1);
    };

    useImperativeHandle(ref, () => ({
      hasUnsavedChanges: () => dirty.current,
      flush: async () => {
        if (timer.current !== null) window.clearTimeout(timer.current);
        timer.current = null;
        await save();
      },
      getContent: () =>
        editor.current
          ? { markdown: editor.current.markdown(), blocks: editor.current.blocks() }
          : null,
    }));

    useEffect(
      () => () => {
        if (timer.current !== null) window.clearTimeout(timer.current);
      },
      [],
    );

    return (
      <BlockEditor
        ref={editor}
        label={t('summaryEditor.label')}
        testId="summary-editor"
        onEdit={() => {
          dirty.current = true;
          onEdit?.();
          if (timer.current !== null) window.clearTimeout(timer.current);
          timer.current = window.setTimeout(() => {
            timer.current = null;
            void save();
          }, SUMMARY_AUTOSAVE_MS);
        }}
      />
    );
  },
);

import { Copy } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { IconButton, notify } from '../../components';
import { track } from '../../services/analytics';
import { BlockEditor, type BlockEditorHandle } from './BlockEditor';
import { notepadCopyText } from './meetingPage';
import type { NotesController, NotesState } from './notesController';

export const READY_DELAY_MS = 100;

export interface UserNotepadProps {
  controller: NotesController;
  state: NotesState;
  meetingTitle: string;
  createdAt: Date;
  // Called once per meeting when the editor holds that meeting's notes.
  onReady?: (meetingId: string) => void;
}

// The user's own notes of the meeting, the first tab of the summary panel. It stays mounted
// while other tabs show, so the autosave runs whatever tab is open.
export function UserNotepad({
  controller,
  state,
  meetingTitle,
  createdAt,
  onReady,
}: UserNotepadProps) {
  const { t } = useTranslation();
  const editor = useRef<BlockEditorHandle | null>(null);
  const loadedFor = useRef<string | null>(null);
  const readyFor = useRef<string | null>(null);
  const { meetingId, isLoaded, contentJson, dirty } = state;

  useEffect(() => {
    if (!meetingId || !isLoaded || !editor.current) return;
    // The stored notes go in once per meeting, never over edits made since.
    if (loadedFor.current !== meetingId) {
      loadedFor.current = meetingId;
      if (controller.editorBlocks === null) editor.current.load(contentJson);
    }
    if (readyFor.current === meetingId) return;
    const timer = setTimeout(() => {
      readyFor.current = meetingId;
      controller.markReady();
      onReady?.(meetingId);
    }, READY_DELAY_MS);
    return () => clearTimeout(timer);
  }, [meetingId, isLoaded, contentJson, controller, onReady]);

  const copy = async () => {
    const text = notepadCopyText(meetingTitle, createdAt, editor.current?.markdown() ?? '');
    if (text === null) {
      notify.info(t('notepad.nothingToCopy'));
      return;
    }
    try {
      await navigator.clipboard.writeText(text);
      track('copy', { type: 'notepad', meeting_id: meetingId ?? '' });
      notify.success(t('notepad.copied'));
    } catch (error) {
      console.error('[MeetingDetailsPage] Failed to copy notepad:', error);
      notify.error(t('notepad.copyFailed'));
    }
  };

  return (
    <div className="user-notepad" data-testid="user-notepad">
      <div className="user-notepad-toolbar">
        <span className="user-notepad-status" aria-live="polite">
          {dirty ? t('notepad.unsaved') : state.exists ? t('notepad.saved') : ''}
        </span>
        <IconButton
          label={t('notepad.copy')}
          icon={<Copy size={16} />}
          size="sm"
          onClick={() => void copy()}
        />
      </div>
      <BlockEditor
        ref={editor}
        label={t('notepad.title')}
        placeholder={t('notepad.placeholder')}
        testId="notepad-editor"
        onEdit={(blocks, hadFocus) => controller.changed(blocks, hadFocus)}
      />
    </div>
  );
}

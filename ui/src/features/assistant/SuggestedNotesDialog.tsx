import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { Button } from '../../components/Button';
import { Dialog } from '../../components/Dialog';
import { displayFence } from './chat';
import { SafeMarkdown } from './SafeMarkdown';

export interface SuggestedNotesDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  // The suggested markdown as the answer carried it.
  suggested: string;
  applied: boolean;
  getNotesMarkdown: () => string;
  // Applies the notes; the panel marks its entry applied when this resolves.
  onAccept: (markdown: string) => Promise<void>;
}

// Mounted when it opens: the current notes beside the suggested ones, both rendered through the safe renderer.
export function SuggestedNotesDialog({
  open,
  onOpenChange,
  suggested,
  applied,
  getNotesMarkdown,
  onAccept,
}: SuggestedNotesDialogProps) {
  const { t } = useTranslation();
  // Read when the dialog is mounted, which is when it opens.
  const [current] = useState(getNotesMarkdown);
  const [applying, setApplying] = useState(false);

  const accept = async () => {
    setApplying(true);
    try {
      await onAccept(suggested);
      toast.success(t('assistant.notesUpdated'));
      onOpenChange(false);
    } catch (error) {
      toast.error(
        t('assistant.applyFailed') + String(error instanceof Error ? error.message : error),
      );
    } finally {
      setApplying(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      width="lg"
      title={t('assistant.reviewTitle')}
      description={t('assistant.reviewSubtitle')}
      testId="suggested-notes-dialog"
    >
      <div className="assistant-compare">
        <section>
          <h4>{t('assistant.currentNotes')}</h4>
          {current.trim() ? <SafeMarkdown markdown={current} /> : <p>{t('assistant.noNotes')}</p>}
        </section>
        <section>
          <h4>{t('assistant.suggestedNotes')}</h4>
          <SafeMarkdown markdown={displayFence(suggested)} />
        </section>
      </div>
      <div className="dialog-actions">
        <Button variant="secondary" onClick={() => onOpenChange(false)}>
          {applied ? t('assistant.close') : t('assistant.dismiss')}
        </Button>
        {applied ? (
          <Button variant="primary" disabled>
            {t('assistant.changesApplied')}
          </Button>
        ) : (
          <Button variant="primary" onClick={() => void accept()} disabled={applying}>
            {applying ? t('assistant.applying') : t('assistant.accept')}
          </Button>
        )}
      </div>
    </Dialog>
  );
}

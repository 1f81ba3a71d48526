import { MoreHorizontal } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Dialog, IconButton, notify, Popover } from '../../../components';
import { getMeetingServices } from '../../library';

// The menu stays open this long after the pointer leaves it; coming back keeps it open.
const MENU_LEAVE_DELAY_MS = 200;
// The title is focused and selected once the dialog has settled.
const TITLE_SELECT_DELAY_MS = 50;

export function MeetingMenu({
  onRename,
  onDelete,
  title,
}: {
  onRename: () => void;
  onDelete: () => void;
  title: string;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const leaveTimer = useRef<number | null>(null);
  const cancelLeave = () => {
    if (leaveTimer.current !== null) window.clearTimeout(leaveTimer.current);
    leaveTimer.current = null;
  };
  useEffect(() => cancelLeave, []);
  const change = (next: boolean) => {
    cancelLeave();
    setOpen(next);
  };
  const choose = (action: () => void) => {
    change(false);
    action();
  };
  return (
    <Popover
      open={open}
      onOpenChange={change}
      align="end"
      width={160}
      trigger={
        <IconButton
          size="sm"
          label={`${t('dashboard.meetingActions')}: ${title}`}
          icon={<MoreHorizontal size={14} />}
        />
      }
    >
      <ul
        className="menu"
        role="menu"
        onMouseEnter={cancelLeave}
        onMouseLeave={() => {
          cancelLeave();
          leaveTimer.current = window.setTimeout(() => {
            leaveTimer.current = null;
            setOpen(false);
          }, MENU_LEAVE_DELAY_MS);
        }}
      >
        <li>
          <button
            type="button"
            role="menuitem"
            className="menu-item"
            onClick={() => choose(onRename)}
          >
            {t('common.rename')}
          </button>
        </li>
        <li>
          <button
            type="button"
            role="menuitem"
            className="menu-item"
            onClick={() => choose(onDelete)}
          >
            {t('common.delete')}
          </button>
        </li>
      </ul>
    </Popover>
  );
}

export function RenameDialog({
  meeting,
  onClose,
  onSaved,
}: {
  meeting: { id: string; title: string } | null;
  onClose: () => void;
  onSaved: (id: string, title: string) => void;
}) {
  const { t } = useTranslation();
  const [title, setTitle] = useState(meeting?.title ?? '');
  const field = useRef<HTMLTextAreaElement>(null);
  const isOpen = meeting !== null;
  useEffect(() => {
    if (!isOpen) return;
    const timer = window.setTimeout(() => {
      field.current?.focus();
      field.current?.select();
    }, TITLE_SELECT_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [isOpen]);
  const save = async () => {
    if (!meeting) return;
    const trimmed = title.trim();
    if (trimmed === '') {
      notify.error(t('dashboard.noteTitleRequired'));
      return;
    }
    try {
      await getMeetingServices().meetings.saveTitle(meeting.id, trimmed);
      onSaved(meeting.id, trimmed);
      notify.success(t('dashboard.titleUpdated'));
      onClose();
    } catch (error) {
      console.error('Failed to update title:', error);
      notify.error(t('dashboard.failedUpdateTitle'));
    }
  };
  return (
    <Dialog
      open={isOpen}
      onOpenChange={(next) => !next && onClose()}
      title={t('dashboard.editNoteTitle')}
      testId="rename-dialog"
    >
      <div className="dashboard-dialog">
        <label className="dashboard-field">
          <span>{t('dashboard.noteTitle')}</span>
          <textarea
            ref={field}
            className="dashboard-textarea"
            value={title}
            placeholder={t('dashboard.enterNoteTitle')}
            rows={2}
            onChange={(event) => setTitle(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
                event.preventDefault();
                void save();
              }
            }}
          />
        </label>
        <div className="dashboard-dialog-buttons">
          <Button onClick={onClose}>{t('common.cancel')}</Button>
          <Button variant="primary" onClick={() => void save()}>
            {t('common.save')}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}

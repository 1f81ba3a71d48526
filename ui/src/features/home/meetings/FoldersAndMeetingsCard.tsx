import { ChevronRight, Folder, Pencil, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Button, ConfirmDialog, IconButton, notify } from '../../../components';
import { FolderAssignmentControl, FolderDialog } from '../../folders';
import {
  folderColour,
  getMeetingServices,
  useSidebar,
  type SidebarFolder as FolderRecord,
  type SidebarMeeting as MeetingListItem,
} from '../../library';
import { folderMeetingCount } from '../format';
import { MeetingMenu, RenameDialog } from './MeetingActions';
import { MeetingRow } from './MeetingRow';

// The folders with their meetings (opened on demand) and the unfiled meetings, with the
// folder and meeting dialogs.
export function FoldersAndMeetingsCard() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const {
    currentMeeting,
    setCurrentMeeting,
    meetings,
    folders,
    folderMeetings,
    library,
    renameInLists,
  } = useSidebar();
  const [openFolders, setOpenFolders] = useState<Set<string>>(new Set());
  const [renaming, setRenaming] = useState<MeetingListItem | null>(null);
  const [deleting, setDeleting] = useState<MeetingListItem | null>(null);
  const [newFolder, setNewFolder] = useState(false);
  const [editing, setEditing] = useState<FolderRecord | null>(null);
  const [removing, setRemoving] = useState<FolderRecord | null>(null);

  // Every folder's meetings are loaded with the folders, so this covers them all.
  const unfiled = meetings.filter((meeting) => library.getMeetingFolder(meeting.id) === null);

  const toggle = (folderId: string) => {
    setOpenFolders((current) => {
      const next = new Set(current);
      if (next.has(folderId)) next.delete(folderId);
      else {
        next.add(folderId);
        void library.getFolderMeetings(folderId);
      }
      return next;
    });
  };

  const confirmDelete = async () => {
    const meeting = deleting;
    setDeleting(null);
    if (!meeting) return;
    const folderId = library.getMeetingFolder(meeting.id)?.id ?? null;
    try {
      await getMeetingServices().meetings.delete(meeting.id);
      library.removeMeeting(meeting.id);
      notify.success(t('dashboard.noteDeleted'));
      if (currentMeeting?.id === meeting.id) {
        setCurrentMeeting({ id: 'intro-call', title: '+ New Call' });
        void navigate('/');
      }
      if (folderId) {
        void library.refetchFolders();
        setTimeout(() => void library.getFolderMeetings(folderId), 100);
      }
    } catch (error) {
      console.error('Failed to delete meeting:', error);
      notify.error(t('dashboard.failedDeleteNote'));
    }
  };

  const row = (meeting: MeetingListItem) => (
    <MeetingRow
      key={meeting.id}
      meeting={meeting}
      leading={
        <FolderAssignmentControl
          meetingId={meeting.id}
          size="small"
          onChanged={() => void library.refetchFolders()}
        />
      }
      actions={
        <MeetingMenu
          title={meeting.title}
          onRename={() => setRenaming(meeting)}
          onDelete={() => setDeleting(meeting)}
        />
      }
    />
  );

  return (
    <section className="dashboard-card" data-testid="folders-and-meetings">
      <div className="dashboard-card-header">
        <div>
          <h2 className="dashboard-card-title">{t('dashboard.foldersAndMeetings')}</h2>
          <p className="dashboard-muted">
            {t('dashboard.meetingsCount', { count: meetings.length })} ·{' '}
            {t('dashboard.foldersCount', { count: folders.length })}
          </p>
        </div>
        <Button size="sm" onClick={() => setNewFolder(true)}>
          {t('dashboard.newFolder')}
        </Button>
      </div>
      {folders.map((folder) => {
        const isOpen = openFolders.has(folder.id);
        const list = folderMeetings[folder.id] ?? [];
        const count = folderMeetingCount(folder, folderMeetings[folder.id]);
        return (
          <div key={folder.id} className="dashboard-folder" data-folder={folder.id}>
            <div className="dashboard-folder-line">
              <button
                type="button"
                className="dashboard-folder-row"
                aria-expanded={isOpen}
                onClick={() => toggle(folder.id)}
              >
                <ChevronRight size={14} className="dashboard-folder-arrow" aria-hidden="true" />
                <Folder
                  size={16}
                  className="dashboard-folder-icon"
                  data-color={folderColour(folder.color)}
                  aria-hidden="true"
                />
                <span className="dashboard-folder-name">{folder.name}</span>
                {count > 0 && <span className="dashboard-chip tabular">{count}</span>}
              </button>
              <span className="dashboard-folder-actions">
                <IconButton
                  size="sm"
                  label={`${t('dashboard.editFolder')}: ${folder.name}`}
                  icon={<Pencil size={14} />}
                  onClick={() => setEditing(folder)}
                />
                <IconButton
                  size="sm"
                  label={`${t('common.delete')}: ${folder.name}`}
                  icon={<Trash2 size={14} />}
                  onClick={() => setRemoving(folder)}
                />
              </span>
            </div>
            {isOpen && (
              <div className="dashboard-folder-meetings">
                {list.length === 0 ? (
                  <p className="dashboard-empty">{t('dashboard.noMeetingsInFolder')}</p>
                ) : (
                  list.map(row)
                )}
              </div>
            )}
          </div>
        );
      })}
      {meetings.length === 0 ? (
        <div className="dashboard-empty">
          <strong>{t('dashboard.noMeetingsYet')}</strong>
          <p>{t('dashboard.startFirstRecording')}</p>
        </div>
      ) : (
        <>
          <h3 className="dashboard-subheading">{t('dashboard.unfiled')}</h3>
          {unfiled.map(row)}
        </>
      )}
      <RenameDialog
        key={renaming?.id ?? ''}
        meeting={renaming}
        onClose={() => setRenaming(null)}
        onSaved={renameInLists}
      />
      <ConfirmDialog
        confirmLabel={t('common.delete')}
        cancelLabel={t('common.cancel')}
        width="md"
        open={deleting !== null}
        title={t('dashboard.confirmDelete')}
        text={t('dashboard.deleteNoteConfirm')}
        onCancel={() => setDeleting(null)}
        onConfirm={() => void confirmDelete()}
        testId="delete-meeting-dialog"
      />
      <FolderDialog
        key={editing?.id ?? ''}
        open={editing !== null}
        mode="edit"
        initialName={editing?.name}
        initialColor={editing?.color ?? 'amber'}
        onCancel={() => setEditing(null)}
        onSubmit={async (name, colour) => {
          if (!editing) return false;
          await library.renameFolder(editing.id, name);
          if (colour !== folderColour(editing.color))
            await library.updateFolderColor(editing.id, colour);
          setEditing(null);
          return true;
        }}
      />
      <ConfirmDialog
        confirmLabel={t('common.delete')}
        cancelLabel={t('common.cancel')}
        width="md"
        open={removing !== null}
        title={t('dashboard.confirmDelete')}
        text={t('dashboard.deleteFolderConfirm', { name: removing?.name ?? '' })}
        onCancel={() => setRemoving(null)}
        onConfirm={() => {
          const folder = removing;
          setRemoving(null);
          if (!folder) return;
          void library.deleteFolder(folder.id);
        }}
        testId="delete-folder-dialog"
      />
      <FolderDialog
        open={newFolder}
        mode="create"
        onCancel={() => setNewFolder(false)}
        onSubmit={async (name, colour) => {
          // The holder reports a failure itself; the dialog keeps its entries for another try.
          if ((await library.createFolder(name, colour)) === null) return false;
          setNewFolder(false);
          return true;
        }}
      />
    </section>
  );
}

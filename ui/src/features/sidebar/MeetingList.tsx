import {
  ChevronDown,
  ChevronRight,
  FolderPlus,
  Lock,
  MoreHorizontal,
  Pencil,
  Search,
  Trash2,
  X,
} from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Button, Dialog, notify, Pill, Popover } from '../../components';
import {
  HOME_MARKER,
  useSidebar,
  getMeetingServices,
  matchCount,
  filterTree,
  folderColour,
  rowStatus,
  STATUS_PILL_KEYS,
  type SidebarFolder,
  type SidebarMeeting,
} from '../library';
import { track } from '../../services/analytics';
import { emit } from '../../services/events';
import { FolderAssignmentControl, FolderDialog } from '../folders';
import { useRecordingState } from '../recording';
import { ROW_HEIGHT, VirtualRows } from './VirtualRows';
import './sidebar.css';

export const PREVIEW_CLOSE_MS = 500;
export const FOLDER_RELOAD_DELAY_MS = 100;

const messageOf = (error: unknown) =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : '';

function marked(text: string, needle: string) {
  if (!needle) return text;
  const lower = text.toLowerCase();
  const find = needle.toLowerCase();
  const parts: Array<string | { hit: string }> = [];
  let at = 0;
  for (let i = lower.indexOf(find); i >= 0; i = lower.indexOf(find, at)) {
    if (i > at) parts.push(text.slice(at, i));
    parts.push({ hit: text.slice(i, i + find.length) });
    at = i + find.length;
  }
  if (at < text.length) parts.push(text.slice(at));
  return parts.map((p, i) => (typeof p === 'string' ? p : <mark key={i}>{p.hit}</mark>));
}

// The sidebar's notes: search over titles and transcripts, the folder section and the
// "All Notes" list, with their menus and dialogs.
export function MeetingList() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const sidebar = useSidebar();
  const recording = useRecordingState();
  const { library } = sidebar;
  const [search, setSearch] = useState('');
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set(['meetings']));
  const [foldersCollapsed, setFoldersCollapsed] = useState(false);
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [newFolder, setNewFolder] = useState(false);
  const [editing, setEditing] = useState<SidebarFolder | null>(null);
  const [deletingFolder, setDeletingFolder] = useState<SidebarFolder | null>(null);

  const statusOf = (m: SidebarMeeting) => rowStatus(recording.meetingStatusById[m.id], m.status);

  const onSearch = (text: string) => {
    setSearch(text);
    if (text.trim()) {
      setExpanded((set) => (set.has('meetings') ? set : new Set(set).add('meetings')));
    }
    void sidebar.searchTranscripts(text);
  };

  const visible = useMemo(() => {
    const tree = filterTree(sidebar.sidebarItems, search, sidebar.searchResults);
    const byId = new Map(sidebar.meetings.map((m) => [m.id, m]));
    return tree
      .filter((item) => expanded.has(item.id))
      .flatMap((item) => item.children ?? [])
      .map(
        (child) => byId.get(child.id) ?? ({ id: child.id, title: child.title } as SidebarMeeting),
      );
  }, [sidebar.sidebarItems, sidebar.searchResults, sidebar.meetings, search, expanded]);

  const open = async (meeting: SidebarMeeting, hit?: string) => {
    await sidebar.flushPendingSave();
    if (recording.meetingStatusById[meeting.id] === 'ready')
      recording.setMeetingStatus(meeting.id, 'idle');
    if (hit === undefined) {
      sidebar.setCurrentMeeting({ id: meeting.id, title: meeting.title });
      void navigate(`/meeting-details?id=${meeting.id}`);
      return;
    }
    void navigate(`/meeting-details?id=${meeting.id}&scrollToSource=${encodeURIComponent(hit)}`);
    const listed = sidebar.meetings.find((m) => m.id === meeting.id);
    if (listed) sidebar.setCurrentMeeting({ id: listed.id, title: listed.title });
  };

  const saveRename = async () => {
    if (!renaming) return;
    const title = renaming.text.trim();
    if (!title) {
      notify.error(t('sidebar.titleRequired'));
      return;
    }
    try {
      await getMeetingServices().meetings.saveTitle(renaming.id, title);
      sidebar.renameInLists(renaming.id, title);
      track('button_click', { button: 'edit_meeting_title', location: 'sidebar' });
      void emit('meeting-title-updated', { meeting_id: renaming.id, title });
      notify.success(t('sidebar.titleUpdated'));
      setRenaming(null);
    } catch (error) {
      console.error('Failed to update note title:', error);
      notify.error(t('sidebar.titleUpdateFailed'), messageOf(error));
    }
  };

  const confirmDelete = async () => {
    const id = deleting;
    if (!id) return;
    try {
      await getMeetingServices().meetings.delete(id);
      library.removeMeeting(id);
      void library.refetchFolders();
      track('meeting_deleted', { meeting_id: id });
      notify.success(t('sidebar.noteDeleted'), t('sidebar.noteDeletedDesc'));
      setDeleting(null);
      if (sidebar.currentMeeting?.id === id) {
        sidebar.setCurrentMeeting(HOME_MARKER);
        void navigate('/');
      }
    } catch (error) {
      console.error('Failed to delete note:', error);
      notify.error(t('sidebar.deleteFailed'), messageOf(error));
      setDeleting(null);
    }
  };

  const reloadLater = (folderIds: Array<string | null | undefined>) => {
    const ids = [...new Set(folderIds.filter((id): id is string => !!id))];
    setTimeout(() => {
      for (const id of ids) void library.getFolderMeetings(id);
    }, FOLDER_RELOAD_DELAY_MS);
  };

  const moveTo = async (meetingId: string, target: string | null) => {
    const from = library.getMeetingFolder(meetingId);
    if (target !== null && from?.id === target) return;
    if (!(await library.moveMeetingToFolder(meetingId, target))) return;
    if (target) {
      const name = library.state.folders.find((f) => f.id === target)?.name;
      notify.success(`${t('sidebar.addedToFolder')} ${name ?? t('sidebar.folder')}`);
    } else notify.success(t('sidebar.removedFromFolder'));
    await library.refetchFolders();
    reloadLater([target, from?.id]);
  };

  const toggleFolder = async (folder: SidebarFolder) => {
    library.setSelectedFolderId(sidebar.selectedFolderId === folder.id ? null : folder.id);
    if (!expanded.has(folder.id)) await library.getFolderMeetings(folder.id);
    setExpanded((set) => {
      const next = new Set(set);
      if (next.has(folder.id)) next.delete(folder.id);
      else next.add(folder.id);
      return next;
    });
  };

  const folderMenu = (meeting: SidebarMeeting, folder: SidebarFolder) => {
    const status = statusOf(meeting);
    return (
      <RowMenu
        items={[
          ...sidebar.folders.map((f) => ({
            label: `${t('sidebar.moveToFolder')}: ${f.name}`,
            checked: f.id === folder.id,
            run: () => moveTo(meeting.id, f.id),
          })),
          {
            label: t('common.rename'),
            run: async () => setRenaming({ id: meeting.id, text: meeting.title }),
          },
          { label: t('sidebar.removeFromFolder'), run: () => moveTo(meeting.id, null) },
          ...(status === 'recording' || status === 'paused'
            ? []
            : [
                {
                  label: t('common.delete'),
                  danger: true,
                  run: async () => setDeleting(meeting.id),
                },
              ]),
        ]}
      />
    );
  };

  return (
    <div className="meeting-list" data-testid="meeting-list">
      <div className="meeting-search">
        <Search size={14} aria-hidden="true" />
        <input
          className="meeting-search-input"
          placeholder={t('sidebar.searchPlaceholder')}
          aria-label={t('sidebar.searchPlaceholder')}
          value={search}
          onChange={(event) => onSearch(event.target.value)}
          data-testid="meeting-search"
        />
        {search && (
          <button
            type="button"
            className="icon-btn icon-btn-sm"
            aria-label={t('sidebar.clearSearch')}
            onClick={() => onSearch('')}
          >
            <X size={14} aria-hidden="true" />
          </button>
        )}
      </div>

      <section className="folder-section" aria-label={t('sidebar.folders')}>
        <div className="folder-section-header">
          <button
            type="button"
            className="section-toggle"
            aria-expanded={!foldersCollapsed}
            onClick={() => setFoldersCollapsed((c) => !c)}
          >
            {foldersCollapsed ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
            {t('sidebar.folders')}
            {sidebar.folders.length > 0 && ` (${sidebar.folders.length})`}
          </button>
          <button
            type="button"
            className="icon-btn icon-btn-sm"
            aria-label={t('sidebar.newFolder')}
            onClick={() => setNewFolder(true)}
            data-testid="new-folder"
          >
            <FolderPlus size={14} aria-hidden="true" />
          </button>
        </div>
        {!foldersCollapsed &&
          sidebar.folders.map((folder) => {
            const isOpen = expanded.has(folder.id);
            const cached = sidebar.folderMeetings[folder.id] ?? [];
            return (
              <div key={folder.id} className="folder-block" data-testid="folder-row">
                <div
                  className="folder-row"
                  data-selected={sidebar.selectedFolderId === folder.id ? '' : undefined}
                >
                  <button
                    type="button"
                    className="folder-row-main"
                    aria-expanded={isOpen}
                    onClick={() => void toggleFolder(folder)}
                  >
                    <span className={`folder-mark folder-mark-${folderColour(folder.color)}`} />
                    <span className="folder-row-name">{folder.name}</span>
                    {(folder.meetingCount ?? 0) > 0 && (
                      <span className="folder-row-count">{folder.meetingCount}</span>
                    )}
                  </button>
                  <button
                    type="button"
                    className="icon-btn icon-btn-sm"
                    aria-label={t('sidebar.editFolder')}
                    onClick={() => setEditing(folder)}
                  >
                    <Pencil size={12} aria-hidden="true" />
                  </button>
                  <button
                    type="button"
                    className="icon-btn icon-btn-sm"
                    aria-label={t('sidebar.deleteFolder')}
                    onClick={() => setDeletingFolder(folder)}
                    data-testid="delete-folder"
                  >
                    <Trash2 size={12} aria-hidden="true" />
                  </button>
                </div>
                {isOpen && (
                  <div className="folder-meetings">
                    {cached.length === 0 ? (
                      <div className="folder-empty">{t('sidebar.noNotesInFolder')}</div>
                    ) : (
                      cached.map((meeting) => (
                        <div key={meeting.id} className="folder-meeting">
                          <button
                            type="button"
                            className="folder-meeting-title"
                            onClick={() => void open(meeting)}
                          >
                            {meeting.title}
                          </button>
                          {folderMenu(meeting, folder)}
                        </div>
                      ))
                    )}
                  </div>
                )}
              </div>
            );
          })}
      </section>

      <div className="all-notes-heading">{t('sidebar.allNotes')}</div>
      {visible.length === 0 ? (
        <div className="all-notes-empty">{t('sidebar.noMeetingsFound')}</div>
      ) : (
        <VirtualRows
          items={visible}
          label={t('sidebar.allNotes')}
          testId="all-notes"
          render={(meeting) => (
            <MeetingRow
              meeting={meeting}
              status={statusOf(meeting)}
              current={sidebar.currentMeeting?.id === meeting.id}
              search={search}
              onOpen={(hit) => void open(meeting, hit)}
              onRename={() => setRenaming({ id: meeting.id, text: meeting.title })}
              onDelete={() => setDeleting(meeting.id)}
            />
          )}
        />
      )}

      <Dialog
        open={renaming !== null}
        onOpenChange={(o) => !o && setRenaming(null)}
        title={t('sidebar.editTitle')}
        width="sm"
        testId="rename-dialog"
      >
        {renaming && (
          <form
            className="folder-form"
            onSubmit={(event) => {
              event.preventDefault();
              void saveRename();
            }}
          >
            <label className="field">
              <span className="field-label">{t('sidebar.noteTitle')}</span>
              <textarea
                className="field-input rename-textarea"
                placeholder={t('sidebar.noteTitlePlaceholder')}
                value={renaming.text}
                rows={Math.min(6, Math.max(1, Math.ceil(renaming.text.length / 32)))}
                onChange={(event) => setRenaming({ ...renaming, text: event.target.value })}
                onKeyDown={(event) => {
                  if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
                    event.preventDefault();
                    void saveRename();
                  }
                }}
                data-testid="rename-field"
                autoFocus
              />
            </label>
            <div className="folder-form-actions">
              <Button variant="ghost" onClick={() => setRenaming(null)}>
                {t('common.cancel')}
              </Button>
              <Button variant="primary" type="submit" data-testid="rename-save">
                {t('common.save')}
              </Button>
            </div>
          </form>
        )}
      </Dialog>

      <Dialog
        open={deleting !== null}
        onOpenChange={(o) => !o && setDeleting(null)}
        title={t('sidebar.deleteNoteTitle')}
        description={t('sidebar.deleteConfirm')}
        width="sm"
        testId="delete-dialog"
      >
        <div className="folder-form-actions">
          <Button variant="ghost" onClick={() => setDeleting(null)}>
            {t('common.cancel')}
          </Button>
          <Button
            variant="danger"
            onClick={() => void confirmDelete()}
            data-testid="delete-confirm"
          >
            {t('common.delete')}
          </Button>
        </div>
      </Dialog>

      <FolderDialog
        open={newFolder}
        mode="create"
        onCancel={() => setNewFolder(false)}
        onSubmit={async (name, colour) => {
          const made = await library.createFolder(name, colour);
          if (!made) return false;
          setNewFolder(false);
          setExpanded((set) => new Set(set).add(made.id));
          return true;
        }}
      />
      <FolderDialog
        key={editing?.id ?? 'none'}
        open={editing !== null}
        mode="edit"
        initialName={editing?.name}
        initialColor={editing?.color ?? 'amber'}
        onCancel={() => setEditing(null)}
        onSubmit={async (name, colour) => {
          if (!editing) return false;
          await library.renameFolder(editing.id, name);
          if (colour !== folderColour(editing.color ?? 'amber'))
            await library.updateFolderColor(editing.id, colour);
          setEditing(null);
          return true;
        }}
      />
      <Dialog
        open={deletingFolder !== null}
        onOpenChange={(o) => !o && setDeletingFolder(null)}
        title={t('sidebar.deleteFolder')}
        description={t('dashboard.deleteFolderConfirm', { name: deletingFolder?.name ?? '' })}
        width="sm"
        testId="delete-folder-dialog"
      >
        <div className="folder-form-actions">
          <Button variant="ghost" onClick={() => setDeletingFolder(null)}>
            {t('common.cancel')}
          </Button>
          <Button
            variant="danger"
            data-testid="delete-folder-confirm"
            onClick={() => {
              if (deletingFolder) void library.deleteFolder(deletingFolder.id);
              setDeletingFolder(null);
            }}
          >
            {t('common.delete')}
          </Button>
        </div>
      </Dialog>
    </div>
  );
}

interface MenuEntry {
  label: string;
  run: () => Promise<void>;
  danger?: boolean;
  checked?: boolean;
}

function RowMenu({ items }: { items: MenuEntry[] }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  return (
    <Popover
      open={open}
      onOpenChange={setOpen}
      align="end"
      width={220}
      trigger={
        <button
          type="button"
          className="icon-btn icon-btn-sm"
          aria-label={t('meetingDetails.actions')}
          data-testid="row-menu"
          onClick={(event) => event.stopPropagation()}
        >
          <MoreHorizontal size={14} aria-hidden="true" />
        </button>
      }
    >
      <div className="menu" role="menu">
        {items.map((item) => (
          <button
            key={item.label}
            type="button"
            role={item.checked === undefined ? 'menuitem' : 'menuitemradio'}
            aria-checked={item.checked}
            className={item.danger ? 'menu-item menu-item-danger' : 'menu-item'}
            onClick={() => {
              setOpen(false);
              void item.run();
            }}
          >
            <span className="menu-item-label">{item.label}</span>
          </button>
        ))}
      </div>
    </Popover>
  );
}

function MeetingRow({
  meeting,
  status,
  current,
  search,
  onOpen,
  onRename,
  onDelete,
}: {
  meeting: SidebarMeeting;
  status: string | undefined;
  current: boolean;
  search: string;
  onOpen: (hit?: string) => void;
  onRename: () => void;
  onDelete: () => void;
}) {
  const { t } = useTranslation();
  const sidebar = useSidebar();
  const count = matchCount(meeting.id, search, sidebar.searchResults);
  const hits = count ? sidebar.searchResults.filter((h) => h.id === meeting.id) : [];
  const [preview, setPreview] = useState(false);
  const closer = useRef<number | null>(null);
  const keep = () => {
    if (closer.current !== null) window.clearTimeout(closer.current);
    closer.current = null;
  };
  const leave = () => {
    keep();
    closer.current = window.setTimeout(() => setPreview(false), PREVIEW_CLOSE_MS);
  };
  useEffect(() => keep, []);
  const pillKey = status ? STATUS_PILL_KEYS[status] : undefined;
  return (
    <div
      className="meeting-row"
      data-current={current ? '' : undefined}
      style={{ height: ROW_HEIGHT }}
      data-testid="meeting-row"
      data-meeting-id={meeting.id}
      onMouseEnter={() => {
        keep();
        if (count) setPreview(true);
      }}
      onMouseLeave={leave}
    >
      <button type="button" className="meeting-row-main" onClick={() => onOpen()}>
        <span className="meeting-row-title">
          {meeting.is_private && (
            <Lock size={12} aria-label={t('sidebar.private')} className="meeting-row-lock" />
          )}
          {meeting.title}
        </span>
      </button>
      <div className="meeting-row-meta">
        <FolderAssignmentControl meetingId={meeting.id} size="small" />
        {pillKey && (
          <Pill
            tone={status === 'error' ? 'danger' : status === 'recording' ? 'recording' : 'neutral'}
          >
            {t(pillKey)}
          </Pill>
        )}
        {count !== null && (
          <Popover
            open={preview}
            onOpenChange={setPreview}
            side="right"
            width={300}
            trigger={
              <button type="button" className="match-badge" data-testid="match-badge">
                {t('sidebar.matchCount', { count })}
              </button>
            }
          >
            <div className="match-preview" onMouseEnter={keep} onMouseLeave={leave}>
              <div className="match-preview-title">
                {t('sidebar.matchesInNote', { count: hits.length })}
              </div>
              {hits.map((hit, i) => (
                <button
                  key={i}
                  type="button"
                  className="match-hit"
                  onClick={() => {
                    setPreview(false);
                    onOpen(hit.matchContext);
                  }}
                >
                  <span className="match-hit-time">{hit.timestamp}</span>
                  <span className="match-hit-context">{marked(hit.matchContext, search)}</span>
                </button>
              ))}
            </div>
          </Popover>
        )}
        <span className="row-spacer" />
        <RowMenu
          items={[
            { label: t('common.rename'), run: async () => onRename() },
            ...(status === 'recording'
              ? []
              : [{ label: t('common.delete'), danger: true, run: async () => onDelete() }]),
          ]}
        />
      </div>
    </div>
  );
}

import {
  AlertCircle,
  CheckCircle2,
  ChevronRight,
  Folder,
  Pencil,
  Search,
  Trash2,
  X,
} from 'lucide-react';
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import {
  FOLDER_COLOURS,
  folderColour,
  getMeetingServices,
  useSidebar,
  type SidebarFolder as FolderRecord,
  type SidebarMeeting as MeetingListItem,
} from '../library';
import {
  Button,
  ConfirmDialog,
  Dialog,
  IconButton,
  notify,
  Segmented,
  Spinner,
  TextField,
} from '../../components';
import { track } from '../../services/analytics';
import { FolderAssignmentControl } from '../folders';
import { useRecordingState } from '../recording';
import {
  EMPTY_STATS,
  showsFeedError,
  type FeedState,
  type GitHubIssue,
  type GitHubMilestone,
} from './dashboardData';
import {
  cleanIssueBody,
  cleanReleaseNotes,
  folderMeetingCount,
  folderNameOrNull,
  formatDuration,
  formatRecordingHours,
  mergeSearchResults,
  milestoneStatus,
  notesNeedCollapse,
  releaseName,
  releaseTag,
  statusBadgeKey,
  upcomingMilestones,
  type SearchHit,
} from './format';
import { FeedMarkdown } from './FeedMarkdown';
import { MeetingMenu, RenameDialog } from './MeetingActions';
import { useDashboardFeed, useDashboardStats } from './useDashboard';
import './home.css';

function useOpenMeeting() {
  const navigate = useNavigate();
  const { setCurrentMeeting } = useSidebar();
  return (meeting: { id: string; title: string }) => {
    setCurrentMeeting({ id: meeting.id, title: meeting.title });
    void navigate(`/meeting-details?id=${encodeURIComponent(meeting.id)}`);
  };
}

function meetingWhen(meeting: MeetingListItem, locale: string): string {
  if (!meeting.created_at) return '';
  const date = new Date(meeting.created_at);
  if (Number.isNaN(date.getTime())) return '';
  const when = date.toLocaleString(locale, {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
  const seconds = meeting.duration_seconds ?? 0;
  return seconds > 0 ? `${when} · ${formatDuration(seconds)}` : when;
}

function StatusBadge({ status }: { status: string | null }) {
  const { t } = useTranslation();
  const key = statusBadgeKey(status);
  if (!key) return null;
  return (
    <span className="dashboard-badge" data-status={status}>
      {t(key)}
    </span>
  );
}

function DashboardSearch({ meetings }: { meetings: MeetingListItem[] }) {
  const { t } = useTranslation();
  const open = useOpenMeeting();
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [searching, setSearching] = useState(false);
  const [focused, setFocused] = useState(false);

  useEffect(() => {
    if (query.trim() === '') return;
    let live = true;
    getMeetingServices()
      .meetings.searchTranscripts(query)
      .then(
        (found) => live && setHits(found),
        (error: unknown) => console.error('Search failed:', error),
      )
      .finally(() => live && setSearching(false));
    // Only the latest query's hits are shown.
    return () => {
      live = false;
    };
  }, [query]);

  const results = useMemo(() => mergeSearchResults(query, hits, meetings), [query, hits, meetings]);
  const choose = (hit: SearchHit) => {
    open(hit);
    setQuery('');
    setFocused(false);
  };
  return (
    <div
      className="dashboard-search"
      onFocus={() => setFocused(true)}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(false);
      }}
    >
      <Search size={14} className="dashboard-search-icon" aria-hidden="true" />
      <input
        className="dashboard-search-input"
        value={query}
        placeholder={t('sidebar.search')}
        aria-label={t('sidebar.search')}
        onChange={(event) => {
          setQuery(event.target.value);
          if (event.target.value.trim() !== '') setSearching(true);
        }}
        data-testid="dashboard-search"
      />
      {searching && <Spinner label={t('common.loading')} />}
      {query !== '' && (
        <IconButton
          size="sm"
          label={t('common.clear')}
          icon={<X size={14} />}
          onClick={() => setQuery('')}
        />
      )}
      {focused && query !== '' && results.length > 0 && (
        <ul
          className="dashboard-search-results menu"
          role="listbox"
          aria-label={t('sidebar.search')}
        >
          {results.map((hit) => (
            <li key={hit.id}>
              <button
                type="button"
                role="option"
                aria-selected={false}
                className="dashboard-search-hit"
                onClick={() => choose(hit)}
              >
                <strong>{hit.title}</strong>
                {hit.matchContext && <span className="dashboard-clamp">{hit.matchContext}</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function DashboardStatsCards() {
  const { t } = useTranslation();
  const { stats, loading } = useDashboardStats();
  const values = stats ?? EMPTY_STATS;
  const cards = [
    { key: 'dashboard.stats.totalMeetings', value: String(values.total_meetings), id: 'total' },
    { key: 'dashboard.stats.thisWeek', value: String(values.meetings_this_week), id: 'week' },
    { key: 'dashboard.stats.thisMonth', value: String(values.meetings_this_month), id: 'month' },
    {
      key: 'dashboard.stats.recordingHours',
      value: formatRecordingHours(values.total_recording_hours),
      id: 'hours',
    },
  ];
  return (
    <div className="dashboard-stats" data-testid="dashboard-stats">
      {cards.map((card, index) =>
        loading ? (
          <div
            key={card.id}
            className="dashboard-card dashboard-stat dashboard-skeleton"
            aria-hidden="true"
          />
        ) : (
          <div
            key={card.id}
            className="dashboard-card dashboard-stat"
            style={{ animationDelay: `${index * 80}ms` }}
            data-stat={card.id}
          >
            <span className="dashboard-stat-label">{t(card.key)}</span>
            <span className="dashboard-stat-value tabular">{card.value}</span>
          </div>
        ),
      )}
    </div>
  );
}

function MeetingRow({
  meeting,
  leading,
  actions,
}: {
  meeting: MeetingListItem;
  leading?: ReactNode;
  actions?: ReactNode;
}) {
  const { i18n } = useTranslation();
  const open = useOpenMeeting();
  // The live status of the meeting, as recording and processing report it.
  const { meetingStatusById } = useRecordingState();
  return (
    <div className="dashboard-meeting" data-meeting={meeting.id}>
      {leading}
      <button type="button" className="dashboard-meeting-main" onClick={() => open(meeting)}>
        <span className="dashboard-meeting-title">{meeting.title}</span>
        <StatusBadge status={meetingStatusById[meeting.id] ?? null} />
        <span className="dashboard-meeting-when tabular">
          {meetingWhen(meeting, i18n.language)}
        </span>
      </button>
      {actions}
    </div>
  );
}

function RecentMeetingsCard({ meetings }: { meetings: MeetingListItem[] }) {
  const { t } = useTranslation();
  const recent = meetings.slice(0, 5);
  return (
    <section className="dashboard-card" data-testid="recent-meetings">
      <h2 className="dashboard-card-title">{t('dashboard.recentMeetings')}</h2>
      {recent.length === 0 ? (
        <p className="dashboard-empty">{t('dashboard.noRecentMeetings')}</p>
      ) : (
        recent.map((meeting) => <MeetingRow key={meeting.id} meeting={meeting} />)
      )}
    </section>
  );
}

// "Create New Folder" and "Edit Folder": a name and a row of colour dots.
function FolderFormDialog({
  mode,
  folder = null,
  open,
  onClose,
}: {
  mode: 'create' | 'edit';
  folder?: FolderRecord | null;
  open: boolean;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const { library } = useSidebar();
  const [name, setName] = useState(folder?.name ?? '');
  const [color, setColor] = useState<string>(folderColour(folder?.color));
  const submit = async () => {
    const trimmed = folderNameOrNull(name);
    if (mode === 'create') {
      if (trimmed === null) {
        notify.error(t('sidebar.folderNameEmpty'));
        return;
      }
      // The holder reports a failure itself and keeps the dialog's entries for another try.
      if ((await library.createFolder(trimmed, color)) === null) return;
      setName('');
      setColor('amber');
    } else {
      if (!folder || trimmed === null) return;
      await library.renameFolder(folder.id, trimmed);
      if (color !== folderColour(folder.color)) await library.updateFolderColor(folder.id, color);
    }
    onClose();
  };
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && onClose()}
      title={mode === 'create' ? t('dashboard.createNewFolder') : t('dashboard.editFolder')}
      testId={mode === 'create' ? 'new-folder-dialog' : 'edit-folder-dialog'}
    >
      <div className="dashboard-dialog">
        <TextField
          label={t('dashboard.folderName')}
          value={name}
          placeholder={t('dashboard.folderPlaceholder')}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') void submit();
          }}
        />
        <ColorDots color={color} onChange={setColor} />
        <div className="dashboard-dialog-buttons">
          <Button onClick={onClose}>{t('common.cancel')}</Button>
          <Button variant="primary" onClick={() => void submit()}>
            {mode === 'create' ? t('common.create') : t('common.save')}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}

function ColorDots({ color, onChange }: { color: string; onChange: (color: string) => void }) {
  const { t } = useTranslation();
  return (
    <div className="dashboard-colors" role="radiogroup" aria-label={t('dashboard.folderColor')}>
      {FOLDER_COLOURS.map((choice) => (
        <button
          key={choice}
          type="button"
          role="radio"
          aria-checked={color === choice}
          aria-label={t('dashboard.selectColor', { color: choice })}
          className="dashboard-color-dot"
          data-color={choice}
          onClick={() => onChange(choice)}
        />
      ))}
    </div>
  );
}

function FoldersAndMeetingsCard() {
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
      <FolderFormDialog
        key={editing?.id ?? ''}
        mode="edit"
        folder={editing}
        open={editing !== null}
        onClose={() => setEditing(null)}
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
      <FolderFormDialog mode="create" open={newFolder} onClose={() => setNewFolder(false)} />
    </section>
  );
}

function SkeletonRows() {
  return (
    <div aria-hidden="true">
      <div className="dashboard-skeleton dashboard-skeleton-row" />
      <div className="dashboard-skeleton dashboard-skeleton-row" />
    </div>
  );
}

function WhatsNewCard({ feed }: { feed: FeedState }) {
  const { t, i18n } = useTranslation();
  const [expanded, setExpanded] = useState<Set<number>>(new Set());
  const releases = feed.releases.slice(0, 3);
  return (
    <section className="dashboard-card" data-testid="whats-new">
      <h3 className="dashboard-card-title">{t('dashboard.whatsNew')}</h3>
      {feed.loading && <SkeletonRows />}
      {!feed.loading && releases.length === 0 && (
        <p className="dashboard-empty">{t('dashboard.noReleasesYet')}</p>
      )}
      {releases.map((release, index) => {
        const notes = cleanReleaseNotes(release.body);
        const open = index === 0 || expanded.has(release.id);
        const collapsed = !open && notesNeedCollapse(notes);
        return (
          <article key={release.id} className="dashboard-release">
            <div className="dashboard-release-head">
              <span className="dashboard-chip">{releaseTag(release.tag_name)}</span>
              {release.published_at && (
                <span className="dashboard-muted">
                  {new Date(release.published_at).toLocaleDateString(i18n.language)}
                </span>
              )}
            </div>
            {release.name && <strong>{releaseName(release.name)}</strong>}
            {notes.trim() === '' ? (
              <p className="dashboard-empty">{t('dashboard.noReleaseNotes')}</p>
            ) : (
              <FeedMarkdown
                text={notes}
                className={collapsed ? 'dashboard-collapsed' : undefined}
              />
            )}
            {collapsed && (
              <Button
                size="sm"
                variant="ghost"
                onClick={() => {
                  setExpanded((current) => new Set(current).add(release.id));
                  track('dashboard_release_clicked', { version: release.tag_name });
                }}
              >
                {t('dashboard.readMore')}
              </Button>
            )}
          </article>
        );
      })}
    </section>
  );
}

function KnownIssuesCard({ feed }: { feed: FeedState }) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<'open' | 'closed'>('open');
  const [shown, setShown] = useState<GitHubIssue | null>(null);
  const active = feed.issues.filter((issue) => issue.state === 'open');
  const resolved = feed.issues.filter((issue) => issue.state === 'closed');
  const list = tab === 'open' ? active : resolved;
  return (
    <section className="dashboard-card" data-testid="known-issues">
      <h3 className="dashboard-card-title">{t('dashboard.knownIssues')}</h3>
      <Segmented
        options={[
          { id: 'open' as const, label: t('dashboard.activeTab', { count: active.length }) },
          { id: 'closed' as const, label: t('dashboard.resolvedTab', { count: resolved.length }) },
        ]}
        value={tab}
        onChange={setTab}
      />
      {feed.loading && <SkeletonRows />}
      {!feed.loading && list.length === 0 && (
        <p className="dashboard-empty">
          {t(tab === 'open' ? 'dashboard.noActiveIssues' : 'dashboard.noResolvedIssues')}
        </p>
      )}
      {list.map((issue) => (
        <button
          key={issue.id}
          type="button"
          className="dashboard-feed-row"
          onClick={() => {
            setShown(issue);
            track('dashboard_issue_clicked', {
              issue_id: String(issue.id),
              issue_title: issue.title,
            });
          }}
        >
          {issue.state === 'open' ? (
            <AlertCircle size={14} aria-hidden="true" />
          ) : (
            <CheckCircle2 size={14} aria-hidden="true" />
          )}
          <span className="dashboard-clamp">{issue.title}</span>
        </button>
      ))}
      <Dialog
        open={shown !== null}
        onOpenChange={(next) => !next && setShown(null)}
        title={t('dashboard.issueDetails')}
        testId="issue-dialog"
      >
        {shown && (
          <div className="dashboard-dialog">
            <span className="dashboard-chip">
              {t(shown.state === 'open' ? 'common.active' : 'dashboard.resolved')}
            </span>
            <strong>{shown.title}</strong>
            {shown.body ? (
              <FeedMarkdown text={cleanIssueBody(shown.body)} />
            ) : (
              <p className="dashboard-empty">{t('dashboard.noAdditionalDetails')}</p>
            )}
          </div>
        )}
      </Dialog>
    </section>
  );
}

const STATUS_LABELS = {
  completed: 'dashboard.statusCompleted',
  in_progress: 'dashboard.statusInProgress',
  planned: 'dashboard.statusPlanned',
} as const;

function RoadmapCard({ feed }: { feed: FeedState }) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<'upcoming' | 'completed'>('upcoming');
  const [shown, setShown] = useState<GitHubMilestone | null>(null);
  const upcoming = upcomingMilestones(feed.milestones);
  const completed = feed.milestones.filter((milestone) => milestone.state === 'closed');
  const list = tab === 'upcoming' ? upcoming : completed;
  const chip = (milestone: GitHubMilestone) => {
    const status = milestoneStatus(milestone);
    return (
      <span className="dashboard-chip" data-status={status}>
        {t(STATUS_LABELS[status])}
      </span>
    );
  };
  return (
    <section className="dashboard-card" data-testid="roadmap">
      <h3 className="dashboard-card-title">{t('dashboard.roadmap')}</h3>
      <Segmented
        options={[
          {
            id: 'upcoming' as const,
            label: t('dashboard.upcomingTab', { count: upcoming.length }),
          },
          {
            id: 'completed' as const,
            label: t('dashboard.completedTab', { count: completed.length }),
          },
        ]}
        value={tab}
        onChange={setTab}
      />
      {feed.loading && <SkeletonRows />}
      {!feed.loading && list.length === 0 && (
        <p className="dashboard-empty">
          {t(tab === 'upcoming' ? 'dashboard.noUpcomingFeatures' : 'dashboard.noCompletedFeatures')}
        </p>
      )}
      {list.map((milestone) => (
        <button
          key={milestone.id}
          type="button"
          className="dashboard-feed-row"
          onClick={() => {
            setShown(milestone);
            track('dashboard_milestone_clicked', {
              milestone_id: String(milestone.id),
              milestone_title: milestone.title,
              status: milestoneStatus(milestone),
            });
          }}
        >
          <span className="dashboard-clamp">{milestone.title}</span>
          {chip(milestone)}
        </button>
      ))}
      <Dialog
        open={shown !== null}
        onOpenChange={(next) => !next && setShown(null)}
        title={t('dashboard.milestoneDetails')}
        testId="milestone-dialog"
      >
        {shown && (
          <div className="dashboard-dialog">
            {chip(shown)}
            <strong>{shown.title}</strong>
            {shown.description ? (
              <FeedMarkdown text={shown.description} />
            ) : (
              <p className="dashboard-empty">{t('dashboard.noDescription')}</p>
            )}
          </div>
        )}
      </Dialog>
    </section>
  );
}

export function DashboardUpdates({ feed }: { feed: FeedState }) {
  if (showsFeedError(feed))
    return (
      <section className="dashboard-card" data-testid="dashboard-updates-error">
        <h3 className="dashboard-card-title">Murnavel Updates</h3>
        <p className="dashboard-muted">
          Unable to load updates. This will resolve automatically once the service is available.
        </p>
      </section>
    );
  return (
    <section className="dashboard-updates" data-testid="dashboard-updates">
      <h2 className="dashboard-overline">Murnavel Updates</h2>
      <div className="dashboard-updates-grid">
        <WhatsNewCard feed={feed} />
        <KnownIssuesCard feed={feed} />
        <RoadmapCard feed={feed} />
      </div>
    </section>
  );
}

// The first page: search, statistics, the newest meetings, folders, the action items
// column and the product updates.
export function HomeDashboard({ actionItems }: { actionItems?: ReactNode }) {
  const { t } = useTranslation();
  const { meetings } = useSidebar();
  const feed = useDashboardFeed();
  return (
    <div className="home-dashboard" data-testid="home-dashboard">
      <header className="dashboard-header">
        <div>
          <h1>{t('dashboard.title')}</h1>
          <p className="page-subtitle">{t('dashboard.subtitle')}</p>
        </div>
        <DashboardSearch meetings={meetings} />
      </header>
      <DashboardStatsCards />
      <div className="dashboard-columns" data-single={actionItems ? undefined : ''}>
        <div className="dashboard-left">
          <RecentMeetingsCard meetings={meetings} />
          <FoldersAndMeetingsCard />
        </div>
        {/* The open action items (`DashboardActionItems`) take this sticky column; without
            them the meetings use the full width. */}
        {actionItems && (
          <aside className="dashboard-right" data-testid="dashboard-action-items-slot">
            {actionItems}
          </aside>
        )}
      </div>
      <DashboardUpdates feed={feed} />
    </div>
  );
}

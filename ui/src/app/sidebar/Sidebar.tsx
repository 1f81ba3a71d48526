import {
  Info,
  ListChecks,
  LayoutDashboard,
  Mic,
  ChevronLeft,
  ChevronRight,
  GraduationCap,
  Keyboard,
  Settings,
  Square,
} from 'lucide-react';
import { useCallback, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { NavLink } from 'react-router';
import { Logo, Tooltip } from '../../components';
import { countBadge, useActionItemsContext } from '../../features/action-items';
import { useOptionalDictation } from '../../features/dictation';
import { NotificationBell } from '../../features/notifications';
import { useOptionalSchoolMode } from '../../features/school';
import { SidebarLanguageButton } from '../../features/transcription-language';
import { MeetingList } from '../../features/sidebar';
import { AboutDialog } from './AboutDialog';
import { recordButtonState, RAIL_WIDTH, useSidebar } from '../../features/library';

function Entry({
  label,
  icon,
  expanded,
  to,
  onClick,
  testId,
}: {
  label: string;
  icon: ReactNode;
  expanded: boolean;
  to?: string;
  onClick?: () => void;
  testId: string;
}) {
  const content = (
    <>
      <span className="sidebar-entry-icon" aria-hidden="true">
        {icon}
      </span>
      {expanded && <span className="sidebar-entry-label">{label}</span>}
    </>
  );
  const element = to ? (
    <NavLink to={to} end className="sidebar-entry" aria-label={label} data-testid={testId}>
      {content}
    </NavLink>
  ) : (
    <button
      type="button"
      className="sidebar-entry"
      aria-label={label}
      onClick={onClick}
      data-testid={testId}
    >
      {content}
    </button>
  );
  return expanded ? (
    element
  ) : (
    <Tooltip content={label} side="right">
      {element}
    </Tooltip>
  );
}

// The action-items entry: the open count as a badge, and a pulse while an extraction runs.
function ActionItemsEntry({ expanded }: { expanded: boolean }) {
  const { t } = useTranslation();
  const { openCount, isExtracting } = useActionItemsContext();
  const badge = countBadge(openCount);
  const label = t('sidebar.actionItems');
  const hint = isExtracting ? t('sidebar.extractingActionItems') : label;
  const link = (
    <NavLink
      to="/action-items"
      className="sidebar-entry sidebar-action-items"
      aria-label={hint}
      data-extracting={isExtracting ? '' : undefined}
      data-testid="nav-action-items"
    >
      <span className="sidebar-entry-icon" aria-hidden="true">
        <ListChecks size={18} />
        {!expanded && badge && <span className="sidebar-count">{badge}</span>}
      </span>
      {expanded && (
        <>
          <span className="sidebar-entry-label">{label}</span>
          {isExtracting && <span className="sidebar-pulse-dot" aria-hidden="true" />}
          {badge && <span className="sidebar-count sidebar-count-inline">{badge}</span>}
        </>
      )}
    </NavLink>
  );
  return expanded ? (
    link
  ) : (
    <Tooltip content={hint} side="right">
      {link}
    </Tooltip>
  );
}

function RecordButton({ expanded }: { expanded: boolean }) {
  const { t } = useTranslation();
  const sidebar = useSidebar();
  const { hintKey, disabled } = recordButtonState(sidebar);
  const hint = t(hintKey);
  const button = (
    <button
      type="button"
      className="record-button"
      data-recording={sidebar.hasActiveRecording ? '' : undefined}
      data-expanded={expanded ? '' : undefined}
      aria-label={hint}
      disabled={disabled}
      onClick={sidebar.handleRecordingToggle}
      data-testid="record-button"
    >
      {sidebar.hasActiveRecording ? (
        <Square size={16} aria-hidden="true" />
      ) : (
        <Mic size={18} aria-hidden="true" />
      )}
      {expanded && <span>{hint}</span>}
    </button>
  );
  return expanded ? (
    button
  ) : (
    <Tooltip content={hint} side="right">
      {button}
    </Tooltip>
  );
}

function ResizeHandle() {
  const { sidebarWidth, setSidebarWidth } = useSidebar();
  const start = useRef<{ x: number; width: number } | null>(null);
  const [dragging, setDragging] = useState(false);

  const onPointerDown = useCallback(
    (event: React.PointerEvent<HTMLDivElement>) => {
      if (event.button !== 0) return;
      event.preventDefault();
      start.current = { x: event.clientX, width: sidebarWidth };
      event.currentTarget.setPointerCapture(event.pointerId);
      setDragging(true);
      document.body.dataset['resizing'] = 'true';
    },
    [sidebarWidth],
  );
  const onPointerMove = (event: React.PointerEvent<HTMLDivElement>) => {
    if (!start.current) return;
    setSidebarWidth(start.current.width + event.clientX - start.current.x);
  };
  const end = () => {
    start.current = null;
    setDragging(false);
    delete document.body.dataset['resizing'];
  };
  return (
    <div
      className="sidebar-resize"
      data-dragging={dragging ? '' : undefined}
      role="separator"
      aria-orientation="vertical"
      aria-valuenow={sidebarWidth}
      data-testid="sidebar-resize"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
    />
  );
}

export function Sidebar() {
  const { t } = useTranslation();
  const sidebar = useSidebar();
  const { isCollapsed, toggleCollapse, sidebarWidth } = sidebar;
  const [aboutOpen, setAboutOpen] = useState(false);
  const schoolMode = useOptionalSchoolMode()?.enabled === true;
  const dictation = useOptionalDictation()?.visible === true;
  const expanded = !isCollapsed;
  const width = expanded ? sidebarWidth : RAIL_WIDTH;
  const toggleLabel = expanded ? t('sidebar.collapse') : t('sidebar.expand');

  return (
    <nav
      className="sidebar"
      data-expanded={expanded ? '' : undefined}
      style={{ width }}
      aria-label={t('sidebar.navigation')}
      data-testid="sidebar"
    >
      <div className="sidebar-header">
        {expanded ? (
          <>
            <NavLink to="/" end className="sidebar-brand" aria-label={t('sidebar.dashboard')}>
              <Logo size={28} />
              <span className="sidebar-brand-name">Murnavel</span>
            </NavLink>
            <NotificationBell />
          </>
        ) : (
          <Logo size={32} />
        )}
      </div>
      <div className="sidebar-entries">
        <Entry
          label={t('sidebar.dashboard')}
          icon={<LayoutDashboard size={18} />}
          expanded={expanded}
          to="/"
          testId="nav-dashboard"
        />
        <ActionItemsEntry expanded={expanded} />
        {!expanded && (
          <div className="sidebar-bell">
            <NotificationBell />
          </div>
        )}
        {schoolMode && (
          <Entry
            label={t('sidebar.schoolMode')}
            icon={<GraduationCap size={18} />}
            expanded={expanded}
            to="/school-mode"
            testId="nav-school-mode"
          />
        )}
        {dictation && (
          <Entry
            label={t('sidebar.dictation')}
            icon={<Keyboard size={18} />}
            expanded={expanded}
            to="/dictation"
            testId="nav-dictation"
          />
        )}
        <div className="sidebar-record-row" data-expanded={expanded ? '' : undefined}>
          <RecordButton expanded={expanded} />
          <SidebarLanguageButton
            disabled={sidebar.hasActiveRecording || recordButtonState(sidebar).disabled}
          />
        </div>
      </div>
      {expanded && <MeetingList />}
      <div className="sidebar-footer">
        <Entry
          label={t('sidebar.settings')}
          icon={<Settings size={18} />}
          expanded={expanded}
          to="/settings"
          testId="nav-settings"
        />
        <Entry
          label={t('sidebar.about')}
          icon={<Info size={18} />}
          expanded={expanded}
          onClick={() => setAboutOpen(true)}
          testId="nav-about"
        />
      </div>
      <Tooltip content={toggleLabel} side="right">
        <button
          type="button"
          className="sidebar-edge-toggle"
          aria-label={toggleLabel}
          aria-expanded={expanded}
          onClick={toggleCollapse}
          data-testid="sidebar-toggle"
        >
          {expanded ? (
            <ChevronLeft size={14} aria-hidden="true" />
          ) : (
            <ChevronRight size={14} aria-hidden="true" />
          )}
        </button>
      </Tooltip>
      {expanded && <ResizeHandle />}
      <AboutDialog open={aboutOpen} onOpenChange={setAboutOpen} />
    </nav>
  );
}

import {
  ArrowLeft,
  CalendarDays,
  GraduationCap,
  ImageUp,
  Pencil,
  PenLine,
  Plus,
  Trash2,
  X,
} from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { Button, IconButton } from '../../components';
import { ClassEditor } from './classes/ClassEditor';
import { classColorVar, formatSchedule } from './classes/classForm';
import { DeleteClassDialog } from './classes/DeleteClassDialog';
import { useSchoolMode } from './SchoolModeProvider';
import { ScheduleImport } from './schedule/ScheduleImport';
import { WeekView } from './schedule/WeekView';
import { getOnboardingState } from './storage';
import type { SchoolClass } from './types';
import './school.css';

interface EditorState {
  open: boolean;
  editing: SchoolClass | null;
}

// The school mode page: the class list with its editor and delete dialog.
export function SchoolModePage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const school = useSchoolMode();
  const [editor, setEditor] = useState<EditorState>(() => ({
    open: Boolean((location.state as { openManual?: boolean } | null)?.openManual),
    editing: null,
  }));
  const [deleting, setDeleting] = useState<SchoolClass | null>(null);
  const [weekOpen, setWeekOpen] = useState(false);
  const [importing, setImporting] = useState(() =>
    Boolean((location.state as { openImport?: boolean } | null)?.openImport),
  );
  const [showResume, setShowResume] = useState(
    () => getOnboardingState() === 'skipped' && school.activeSchool === null,
  );

  // Arriving with {openManual} opens the editor once: the history entry loses its state, so
  // going back or reloading does not open it again.
  useEffect(() => {
    const state = location.state as { openManual?: boolean; openImport?: boolean } | null;
    if (!state?.openManual && !state?.openImport) return;
    void navigate(location.pathname, { replace: true, state: null });
  }, [location, navigate]);

  const header = (
    <header className="page-header">
      <IconButton
        label={t('common.back')}
        icon={<ArrowLeft size={18} />}
        onClick={() => void navigate(-1)}
      />
      <h1>{t('schoolMode.pageTitle')}</h1>
    </header>
  );

  if (!school.enabled) {
    return (
      <div className="school-page" data-testid="school-page">
        {header}
        <div className="empty-state" data-testid="school-disabled">
          <GraduationCap size={32} aria-hidden="true" />
          <h2>{t('schoolMode.disabledEmptyTitle')}</h2>
          <p>{t('schoolMode.disabledEmptyBody')}</p>
          <Button variant="primary" onClick={() => void navigate('/settings?tab=school')}>
            {t('schoolMode.disabledEmptyAction')}
          </Button>
        </div>
      </div>
    );
  }

  const openNew = () => setEditor({ open: true, editing: null });
  return (
    <div className="school-page" data-testid="school-page">
      {header}
      {showResume && school.activeSchool === null && (
        <div className="banner school-banner" data-testid="school-resume-banner">
          <span className="school-grow">{t('schoolMode.resumeBanner.body')}</span>
          <Button size="sm" variant="primary" onClick={school.openOnboarding}>
            {t('schoolMode.resumeBanner.resume')}
          </Button>
          <IconButton
            size="sm"
            label={t('common.dismiss')}
            icon={<X size={14} />}
            onClick={() => {
              school.completeOnboarding();
              setShowResume(false);
            }}
          />
        </div>
      )}
      <div className="school-heading">
        <h2 className="school-grow">{t('schoolMode.classesHeading')}</h2>
        <Button
          icon={<CalendarDays size={16} />}
          disabled={school.classes.length === 0}
          onClick={() => setWeekOpen(true)}
          data-testid="open-week-view"
        >
          {t('schoolMode.openWeekView')}
        </Button>
        <Button
          icon={<ImageUp size={16} />}
          onClick={() => setImporting(true)}
          data-testid="import-from-image"
        >
          {t('schoolMode.importFromImage', 'Import from image')}
        </Button>
        <Button
          variant="primary"
          icon={<Plus size={16} />}
          onClick={openNew}
          data-testid="new-class"
        >
          {t('schoolMode.newClass')}
        </Button>
      </div>
      {school.error && (
        <p className="school-error" role="alert">
          {school.error}
        </p>
      )}
      {school.loading && school.classes.length === 0 ? (
        <p className="school-muted">{t('common.loading')}</p>
      ) : school.classes.length === 0 ? (
        <div className="empty-state" data-testid="school-empty">
          <h3>{t('schoolMode.empty.title')}</h3>
          <p>{t('schoolMode.empty.body')}</p>
          <div className="school-tiles">
            <button type="button" className="school-tile" onClick={() => setImporting(true)}>
              <ImageUp size={20} aria-hidden="true" />
              <span className="school-tile-title">{t('schoolMode.tile.importTitle')}</span>
              <span className="school-muted">{t('schoolMode.tile.importBody')}</span>
            </button>
            <button type="button" className="school-tile" onClick={openNew}>
              <PenLine size={20} aria-hidden="true" />
              <span className="school-tile-title">{t('schoolMode.tile.manualTitle')}</span>
              <span className="school-muted">{t('schoolMode.tile.manualBody')}</span>
            </button>
          </div>
        </div>
      ) : (
        <ul className="school-list" data-testid="class-list">
          {school.classes.map((c) => (
            <li key={c.id} className="school-class-row" data-testid="class-row">
              <span
                className="school-dot"
                aria-hidden="true"
                style={{ background: classColorVar(c.color) }}
              />
              <div className="school-grow">
                <div className="school-class-name">{c.name}</div>
                <div className="school-muted" data-testid="class-schedule">
                  {formatSchedule(c.weeklySlots)}
                  {c.instructor ? ` · ${c.instructor}` : ''}
                </div>
              </div>
              <IconButton
                label={t('schoolMode.editClass')}
                icon={<Pencil size={16} />}
                onClick={() => setEditor({ open: true, editing: c })}
              />
              <IconButton
                label={t('schoolMode.deleteClass')}
                icon={<Trash2 size={16} />}
                onClick={() => setDeleting(c)}
              />
            </li>
          ))}
        </ul>
      )}
      <ClassEditor
        open={editor.open}
        editing={editor.editing}
        onClose={() => setEditor((e) => ({ ...e, open: false }))}
      />
      <DeleteClassDialog target={deleting} onClose={() => setDeleting(null)} />
      <ScheduleImport open={importing} onOpenChange={setImporting} />
      <WeekView open={weekOpen} onOpenChange={setWeekOpen} />
    </div>
  );
}

import { ImageUp } from 'lucide-react';
import { useEffect, useRef, useState, type DragEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { saveGoogleApiKey } from '../api';
import { getSchoolService } from '../services';
import { Button, Dialog, PasswordField, Spinner, TextField } from '../../../components';
import { onDragDropEvent, readDroppedFile } from '../../../services/fileDrop';
import { classColorVar, COLOR_ORDER, WEEKDAY_LABELS, type ClassColor } from '../classes/classForm';
import { addDays, toLocalIsoDate } from '../dates';
import {
  ACCEPTED_IMAGE_TYPES,
  createCandidates,
  groupExtractedEntries,
  type ImportCandidate,
  type ParsedClassEntry,
} from './importEntries';
import { useSchoolMode } from '../SchoolModeProvider';
import { getDefaultReminderMinutes, setDefaultReminderMinutes } from '../storage';

import { handleWindowDrop, TYPE_ERROR } from './windowDrop';

type Phase = 'idle' | 'extracting' | 'preview';

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const minutesOf = (text: string) => {
  const value = Number(text);
  return text.trim() !== '' && Number.isFinite(value) ? value : 0;
};

// The user's Google key is stored in the settings row only; it is never logged.
const saveGoogleKey = (key: string) => saveGoogleApiKey(key);

export function ScheduleImport({
  open,
  onOpenChange,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const { t } = useTranslation();
  const { createClass, activeSchool, activeTerm } = useSchoolMode();
  const [phase, setPhase] = useState<Phase>('idle');
  const [error, setError] = useState<string | null>(null);
  const [file, setFile] = useState<File | null>(null);
  const [preview, setPreview] = useState<string | null>(null);
  const [bytes, setBytes] = useState<number[] | null>(null);
  const [typedKey, setTypedKey] = useState('');
  const [keyShown, setKeyShown] = useState(false);
  const [candidates, setCandidates] = useState<ImportCandidate[]>([]);
  const [startsOn, setStartsOn] = useState(() => toLocalIsoDate(new Date()));
  const [endsOn, setEndsOn] = useState(
    () => activeTerm?.endsOn ?? addDays(toLocalIsoDate(new Date()), 90),
  );
  const [reminder, setReminder] = useState(getDefaultReminderMinutes);
  const [creating, setCreating] = useState(false);
  const [progress, setProgress] = useState<[number, number]>([0, 0]);
  const [expanded, setExpanded] = useState<number | null>(null);
  const [createError, setCreateError] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);

  const reset = () => {
    if (preview) URL.revokeObjectURL(preview);
    setPhase('idle');
    setError(null);
    setFile(null);
    setPreview(null);
    setBytes(null);
    setCandidates([]);
    setKeyShown(false);
    setCreating(false);
    setProgress([0, 0]);
    setExpanded(null);
  };

  const close = () => {
    reset();
    onOpenChange(false);
  };

  const take = async (taken: File | undefined) => {
    if (!taken) return;
    if (!(ACCEPTED_IMAGE_TYPES as readonly string[]).includes(taken.type)) {
      setError(TYPE_ERROR);
      return;
    }
    setError(null);
    if (preview) URL.revokeObjectURL(preview);
    setFile(taken);
    setPreview(URL.createObjectURL(taken));
    setBytes([...new Uint8Array(await taken.arrayBuffer())]);
  };

  // Files dropped on the window from other programs, while the dialog waits for one.
  useEffect(() => {
    if (!open || phase !== 'idle') return;
    let live = true;
    const subscription = onDragDropEvent((event) => {
      if (!live) return;
      void handleWindowDrop(event, {
        setDragging: (on) => live && setDragging(on),
        setError: (text) => live && setError(text),
        readFile: readDroppedFile,
        take: (taken, read) => {
          if (!live) return;
          setFile(taken);
          setPreview((old) => {
            if (old) URL.revokeObjectURL(old);
            return URL.createObjectURL(taken);
          });
          setBytes([...read]);
        },
      });
    });
    subscription.catch((failure: unknown) =>
      console.warn('[ScheduleImport] File drop subscription failed:', messageOf(failure)),
    );
    return () => {
      live = false;
      void subscription.then(
        (unlisten) => unlisten(),
        () => {},
      );
    };
  }, [open, phase]);

  const extract = async () => {
    if (!bytes || !file) return;
    setPhase('extracting');
    setError(null);
    try {
      if (typedKey.trim() !== '') await saveGoogleKey(typedKey.trim());
      const answer = await getSchoolService().importScheduleFromImage(
        bytes,
        file.type,
        typedKey === '' ? null : typedKey,
      );
      setCandidates(groupExtractedEntries((answer ?? []) as ParsedClassEntry[]));
      setPhase('preview');
    } catch (failure) {
      const message = messageOf(failure);
      if (message.toLowerCase().includes('api key')) setKeyShown(true);
      setError(message);
      setPhase('idle');
    }
  };

  const selected = candidates.filter((c) => c.selected);
  const create = async () => {
    if (selected.length === 0) return;
    setCreating(true);
    setCreateError(null);
    setDefaultReminderMinutes(reminder);
    setProgress([0, selected.length]);
    const failure = await createCandidates(
      selected,
      {
        startsOn,
        endsOn,
        reminderMinutesBefore: reminder,
        termId: activeTerm?.id ?? null,
        schoolId: activeSchool?.id ?? null,
      },
      createClass,
      (handled, total) => setProgress([handled, total]),
    );
    setCreating(false);
    if (failure === null) close();
    else setCreateError(failure);
  };

  const update = (index: number, patch: Partial<ImportCandidate>) =>
    setCandidates((list) => list.map((c, i) => (i === index ? { ...c, ...patch } : c)));

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragging(false);
    void take(event.dataTransfer.files[0]);
  };

  const allSelected = candidates.length > 0 && selected.length === candidates.length;
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => (next ? onOpenChange(true) : close())}
      title={
        phase === 'preview'
          ? t('schoolMode.importPreviewTitle', 'Review extracted classes')
          : t('schoolMode.importTitle', 'Import schedule from image')
      }
      closeLabel={t('common.close')}
      width="lg"
      testId="schedule-import"
    >
      {phase !== 'preview' ? (
        <div className="school-form">
          <button
            type="button"
            className="school-dropzone"
            data-dragging={dragging ? '' : undefined}
            data-filled={preview ? '' : undefined}
            onClick={() => chooser.current?.click()}
            onDragOver={(e) => {
              e.preventDefault();
              setDragging(true);
            }}
            onDragLeave={() => setDragging(false)}
            onDrop={onDrop}
            data-testid="import-dropzone"
          >
            {preview ? (
              <img src={preview} alt="Schedule preview" className="school-preview" />
            ) : (
              <>
                <ImageUp size={28} aria-hidden="true" />
                <span>{t('schoolMode.importDropZone', 'Drop your schedule screenshot here')}</span>
                <span className="school-muted">
                  {t('schoolMode.importDropZoneHint', 'PNG, JPEG, or WebP')}
                </span>
              </>
            )}
            {phase === 'extracting' && (
              <span className="school-busy">
                <Spinner label={t('schoolMode.importExtracting', 'Extracting classes...')} />
                {t('schoolMode.importExtracting', 'Extracting classes...')}
              </span>
            )}
          </button>
          <input
            ref={chooser}
            type="file"
            accept="image/png,image/jpeg,image/webp"
            hidden
            data-testid="import-file"
            onChange={(e) => void take(e.target.files?.[0])}
          />
          {keyShown && (
            <PasswordField
              label="Google API Key"
              showLabel={t('auth.showPassword')}
              hideLabel={t('auth.hidePassword')}
              placeholder="AIza..."
              autoComplete="off"
              value={typedKey}
              onChange={(e) => setTypedKey(e.target.value)}
              hint={t(
                'schoolMode.importApiKeyHint',
                'Get a free API key from Google AI Studio. Your key is saved on this computer and sent only to Google.',
              )}
            />
          )}
          {error && (
            <p className="school-error" role="alert" data-testid="import-error">
              {error}
            </p>
          )}
          {bytes && phase === 'idle' && (
            <div className="school-actions">
              <Button
                variant="primary"
                disabled={keyShown && typedKey.trim() === ''}
                onClick={() => void extract()}
                data-testid="import-extract"
              >
                {t('schoolMode.importExtractButton', 'Extract classes')}
              </Button>
            </div>
          )}
        </div>
      ) : (
        <div className="school-form" data-testid="import-preview">
          <div className="school-row school-semester">
            <span className="field-label">{t('schoolMode.fieldSemester', 'Semester')}</span>
            <TextField
              label={t('schoolMode.fieldStartDate')}
              type="date"
              value={startsOn}
              onChange={(e) => setStartsOn(e.target.value)}
            />
            <TextField
              label={t('schoolMode.fieldEndDate')}
              type="date"
              value={endsOn}
              onChange={(e) => setEndsOn(e.target.value)}
            />
            <TextField
              label={t('schoolMode.fieldReminder')}
              type="number"
              min={0}
              max={120}
              value={String(reminder)}
              onChange={(e) => setReminder(minutesOf(e.target.value))}
            />
          </div>
          <div className="school-heading">
            <span className="school-grow" data-testid="import-found">
              {t('schoolMode.importClassesFound', '{{count}} classes found', {
                count: candidates.length,
              })}
            </span>
            <Button
              size="sm"
              variant="ghost"
              onClick={() =>
                setCandidates((list) => list.map((c) => ({ ...c, selected: !allSelected })))
              }
            >
              {allSelected
                ? t('schoolMode.importDeselectAll', 'Deselect all')
                : t('schoolMode.importSelectAll', 'Select all')}
            </Button>
          </div>
          <ul className="school-list">
            {candidates.map((c, index) => (
              <li
                key={index}
                className="school-candidate"
                data-selected={c.selected ? '' : undefined}
                data-testid="import-candidate"
              >
                <div className="school-class-row">
                  <span
                    className="school-bar"
                    aria-hidden="true"
                    style={{
                      background: c.selected
                        ? classColorVar(c.color)
                        : 'var(--color-border-strong)',
                    }}
                  />
                  <button
                    type="button"
                    role="checkbox"
                    aria-checked={c.selected}
                    aria-label={c.courseName}
                    className="school-check"
                    onClick={() => update(index, { selected: !c.selected })}
                  />
                  <button
                    type="button"
                    className="school-link school-grow"
                    aria-expanded={expanded === index}
                    onClick={() => setExpanded(expanded === index ? null : index)}
                  >
                    <span className="school-grow">
                      <span className="school-class-name">{c.courseName}</span>
                      <span className="school-chips">
                        {c.slots.map((s, i) => (
                          <span key={i} className="school-slot-chip">
                            {WEEKDAY_LABELS[s.weekday] ?? s.weekday} {s.start}–{s.end}
                          </span>
                        ))}
                      </span>
                      <span className="school-muted">
                        {[c.instructor, c.location].filter((v) => v !== '').join(' · ')}
                      </span>
                    </span>
                  </button>
                </div>
                {expanded === index && (
                  <div className="school-candidate-edit">
                    <TextField
                      label={t('schoolMode.fieldName')}
                      value={c.courseName}
                      onChange={(e) => update(index, { courseName: e.target.value })}
                    />
                    <div className="school-row">
                      <TextField
                        label={t('schoolMode.fieldInstructor')}
                        placeholder={t('schoolMode.fieldInstructor')}
                        value={c.instructor}
                        onChange={(e) => update(index, { instructor: e.target.value })}
                      />
                      <TextField
                        label={t('schoolMode.fieldLocation')}
                        placeholder={t('schoolMode.fieldLocation')}
                        value={c.location}
                        onChange={(e) => update(index, { location: e.target.value })}
                      />
                    </div>
                    <div
                      className="school-swatches"
                      role="group"
                      aria-label={t('schoolMode.fieldColor')}
                    >
                      {COLOR_ORDER.map((color: ClassColor) => (
                        <button
                          key={color}
                          type="button"
                          className="school-swatch"
                          aria-label={color}
                          aria-pressed={c.color === color}
                          style={{ background: `var(--color-class-${color})` }}
                          onClick={() => update(index, { color })}
                        />
                      ))}
                    </div>
                  </div>
                )}
              </li>
            ))}
          </ul>
          {createError && (
            <p className="school-error" role="alert" data-testid="import-create-error">
              {createError}
            </p>
          )}
          <div className="school-actions">
            <Button
              disabled={creating}
              onClick={() => {
                setPhase('idle');
                setCandidates([]);
                setExpanded(null);
              }}
            >
              {t('common.back')}
            </Button>
            {creating && (
              <span className="school-muted">
                {progress[0]}/{progress[1]}
              </span>
            )}
            <Button
              variant="primary"
              disabled={creating || selected.length === 0}
              onClick={() => void create()}
              data-testid="import-create"
            >
              {creating
                ? t('schoolMode.importCreating', 'Creating...')
                : t('schoolMode.importCreateButton', 'Create {{count}} classes', {
                    count: selected.length,
                  })}
            </Button>
          </div>
        </div>
      )}
    </Dialog>
  );
}

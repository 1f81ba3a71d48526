import { Plus, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getSchoolService } from '../services';
import { Button, Dialog, IconButton, TextField } from '../../../components';
import {
  classEditPatch,
  COLOR_ORDER,
  initialForm,
  newClassInput,
  resolveCatalogIds,
  unresolvedIds,
  validateClassForm,
  WEEKDAY_LABELS,
  withAddedSlot,
  withSlotStart,
  type CatalogIds,
  type ClassEditorForm,
} from './classForm';
import { useSchoolMode } from '../SchoolModeProvider';
import { getDefaultReminderMinutes, setDefaultReminderMinutes } from '../storage';
import { scheduleSchoolPush } from '../sync/syncDriver';
import type { SchoolClass, WeeklySlot } from '../types';

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The reminder field: 0 to 120 minutes; an empty or non-numeric entry counts as 0.
const reminderOf = (text: string) => {
  const value = Number(text);
  return Number.isFinite(value) && text.trim() !== '' ? Math.min(120, Math.max(0, value)) : 0;
};

export function ClassEditor({
  open,
  editing,
  onClose,
}: {
  open: boolean;
  editing: SchoolClass | null;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const { activeSchool, activeTerm } = useSchoolMode();
  const [saving, setSaving] = useState(false);
  // A new form at each opening, and while open when the class or the active school or term
  // change.
  const formKey = [editing?.id, editing?.updatedAt, activeSchool?.id, activeTerm?.id].join('|');
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && !saving && onClose()}
      title={editing ? t('schoolMode.editClassTitle') : t('schoolMode.newClassTitle')}
      closeLabel={t('common.close')}
      width="lg"
      testId="class-editor"
    >
      <EditorForm key={formKey} editing={editing} onClose={onClose} onSaving={setSaving} />
    </Dialog>
  );
}

function EditorForm({
  editing,
  onClose,
  onSaving,
}: {
  editing: SchoolClass | null;
  onClose: () => void;
  onSaving: (saving: boolean) => void;
}) {
  const { t } = useTranslation();
  const { createClass, updateClass, activeSchool, activeTerm } = useSchoolMode();
  const [form, setForm] = useState<ClassEditorForm>(() =>
    initialForm(editing, {
      today: new Date(),
      defaultReminder: getDefaultReminderMinutes(),
      activeSchool,
      activeTerm,
    }),
  );
  const [saving, setSavingState] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const setSaving = (on: boolean) => {
    setSavingState(on);
    onSaving(on);
  };

  const problem = validateClassForm(form);
  const set = (patch: Partial<ClassEditorForm>) => setForm((f) => ({ ...f, ...patch }));
  const setSlot = (index: number, patch: Partial<WeeklySlot>) =>
    set({ slots: form.slots.map((s, i) => (i === index ? { ...s, ...patch } : s)) });

  const submit = async () => {
    if (validateClassForm(form)) return;
    setSaving(true);
    setSaveError(null);
    setDefaultReminderMinutes(form.reminderMinutesBefore);
    let ids: CatalogIds;
    try {
      ids = await resolveCatalogIds(
        form,
        { school: activeSchool, term: activeTerm },
        getSchoolService(),
        scheduleSchoolPush,
      );
    } catch (error) {
      console.warn(
        'Canonical entity resolution failed — saving class with legacy fields only',
        error,
      );
      ids = unresolvedIds();
    }
    try {
      if (editing) await updateClass(editing.id, classEditPatch(form, ids));
      else await createClass(newClassInput(form, ids, activeSchool));
      onClose();
    } catch (error) {
      setSaveError(messageOf(error));
    } finally {
      setSaving(false);
    }
  };

  const noSchool = form.school.trim() === '';
  return (
    <form
      className="school-form"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <TextField
        label={`${t('schoolMode.fieldName')} *`}
        value={form.name}
        required
        onChange={(e) => set({ name: e.target.value })}
        data-testid="class-name"
      />
      <fieldset className="school-fieldset">
        <legend className="field-label">{t('schoolMode.fieldColor')}</legend>
        <div className="school-swatches">
          {COLOR_ORDER.map((color) => (
            <button
              key={color}
              type="button"
              className="school-swatch"
              aria-label={color}
              aria-pressed={form.color === color}
              style={{ background: `var(--color-class-${color})` }}
              onClick={() => set({ color })}
            />
          ))}
        </div>
      </fieldset>
      <div className="school-row">
        <TextField
          label={t('schoolMode.fieldInstructor')}
          value={form.instructor}
          onChange={(e) => set({ instructor: e.target.value })}
        />
        <TextField
          label={t('schoolMode.fieldLocation')}
          value={form.location}
          onChange={(e) => set({ location: e.target.value })}
        />
      </div>
      <fieldset className="school-fieldset">
        <legend className="field-label">{t('schoolMode.fieldAcademic')}</legend>
        <div className="school-row">
          <TextField
            label={t('schoolMode.fieldSchool')}
            value={form.school}
            onChange={(e) => set({ school: e.target.value })}
          />
          <TextField
            label={t('schoolMode.fieldTerm')}
            value={form.term}
            disabled={noSchool}
            onChange={(e) => set({ term: e.target.value })}
          />
          <TextField
            label={t('schoolMode.fieldCourse')}
            value={form.course}
            disabled={noSchool}
            onChange={(e) => set({ course: e.target.value })}
          />
        </div>
      </fieldset>
      <fieldset className="school-fieldset">
        <legend className="field-label">{t('schoolMode.fieldSemester', 'Semester')}</legend>
        <div className="school-row">
          <TextField
            label={t('schoolMode.fieldStartDate')}
            type="date"
            value={form.startsOn}
            onChange={(e) => set({ startsOn: e.target.value })}
          />
          <TextField
            label={t('schoolMode.fieldEndDate')}
            type="date"
            value={form.endsOn}
            onChange={(e) => set({ endsOn: e.target.value })}
          />
          <TextField
            label={t('schoolMode.fieldReminder')}
            type="number"
            min={0}
            max={120}
            value={String(form.reminderMinutesBefore)}
            onChange={(e) => set({ reminderMinutesBefore: reminderOf(e.target.value) })}
          />
        </div>
      </fieldset>
      <fieldset className="school-fieldset">
        <legend className="field-label">{t('schoolMode.fieldWeeklySchedule')} *</legend>
        {form.slots.map((slot, index) => (
          <div className="school-slot" key={index} data-testid="class-slot">
            <div className="school-weekdays" role="group" aria-label={t('schoolMode.fieldWeekday')}>
              {WEEKDAY_LABELS.map((label, weekday) => (
                <button
                  key={label}
                  type="button"
                  className="school-chip"
                  aria-pressed={slot.weekday === weekday}
                  onClick={() => setSlot(index, { weekday })}
                >
                  {label}
                </button>
              ))}
            </div>
            <TextField
              label={t('schoolMode.fieldStart')}
              type="time"
              value={slot.start}
              onChange={(e) => set({ slots: withSlotStart(form.slots, index, e.target.value) })}
            />
            <TextField
              label={t('schoolMode.fieldEnd')}
              type="time"
              value={slot.end}
              onChange={(e) => setSlot(index, { end: e.target.value })}
            />
            <IconButton
              label={t('schoolMode.removeSlot')}
              icon={<Trash2 size={16} />}
              disabled={form.slots.length <= 1}
              onClick={() => set({ slots: form.slots.filter((_, i) => i !== index) })}
            />
          </div>
        ))}
        <Button
          size="sm"
          variant="ghost"
          icon={<Plus size={14} />}
          onClick={() => set({ slots: withAddedSlot(form.slots) })}
        >
          {t('schoolMode.addSlot')}
        </Button>
      </fieldset>
      {problem && (
        <p className="school-problem" role="status" data-testid="class-form-problem">
          {problem}
        </p>
      )}
      {saveError && (
        <p className="school-error" role="alert">
          {saveError}
        </p>
      )}
      <div className="school-actions">
        <Button onClick={onClose} disabled={saving}>
          {t('common.cancel')}
        </Button>
        <Button
          type="submit"
          variant="primary"
          disabled={saving || problem !== null}
          data-testid="class-submit"
        >
          {saving ? t('common.saving') : editing ? t('common.save') : t('schoolMode.createClass')}
        </Button>
      </div>
    </form>
  );
}

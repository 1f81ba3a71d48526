import { GripVertical, Plus, Star, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type PointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import {
  Button,
  ConfirmDialog,
  Dialog,
  IconButton,
  Pill,
  Segmented,
  TextField,
} from '../../components';
import {
  blankTemplate,
  canSave,
  errorText,
  FORMAT_LABEL_KEYS,
  groupTemplates,
  isDirty,
  moveSection,
  newSection,
  SECTION_FORMATS,
} from './editor';
import type { Template, TemplateInfo, TemplateSection, TemplateService } from './services';
import './templates.css';

export const DRAG_THRESHOLD_PX = 6;

export type ManagerMode = 'list' | 'create' | 'edit';

export interface TemplateManagerProps {
  open: boolean;
  mode: ManagerMode;
  initialId?: string | null;
  service: TemplateService;
  onClose: () => void;
  // The meeting page's picker: takes the new template's id and name; the dialog then closes.
  onCreated?: (id: string, name: string) => void;
}

interface Guarded {
  text: string;
  run: () => void;
}

const clone = (template: Template): Template => JSON.parse(JSON.stringify(template)) as Template;

function SectionEditor({
  section,
  index,
  onChange,
  onRemove,
  onDragEnd,
  onMove,
}: {
  section: TemplateSection;
  index: number;
  onChange: (section: TemplateSection) => void;
  onRemove: () => void;
  onDragEnd: (targetIndex: number) => void;
  onMove: (offset: number) => void;
}) {
  const { t } = useTranslation();
  const drag = useRef<{ y: number; x: number; active: boolean } | null>(null);
  const [dragging, setDragging] = useState(false);

  const pointerDown = (event: PointerEvent<HTMLButtonElement>) => {
    drag.current = { x: event.clientX, y: event.clientY, active: false };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const pointerMove = (event: PointerEvent<HTMLButtonElement>) => {
    const state = drag.current;
    if (!state || state.active) return;
    if (Math.hypot(event.clientX - state.x, event.clientY - state.y) >= DRAG_THRESHOLD_PX) {
      state.active = true;
      setDragging(true);
    }
  };
  const pointerUp = (event: PointerEvent<HTMLButtonElement>) => {
    const state = drag.current;
    drag.current = null;
    setDragging(false);
    if (!state?.active) return;
    const target = document
      .elementsFromPoint?.(event.clientX, event.clientY)
      .map((element) => element.closest('[data-section-index]'))
      .find((element) => element && element.getAttribute('data-section-index') !== String(index));
    const to = target ? Number(target.getAttribute('data-section-index')) : index;
    if (to !== index) onDragEnd(to);
  };

  return (
    <div
      className="template-section"
      data-section-index={index}
      data-dragging={dragging ? '' : undefined}
      data-testid="template-section"
    >
      <div className="template-section-head">
        <button
          type="button"
          className="template-drag"
          aria-label={t('templates.dragSection')}
          onPointerDown={pointerDown}
          onPointerMove={pointerMove}
          onPointerUp={pointerUp}
          onKeyDown={(event) => {
            if (event.key === 'ArrowUp') onMove(-1);
            if (event.key === 'ArrowDown') onMove(1);
          }}
        >
          <GripVertical size={16} aria-hidden="true" />
        </button>
        <TextField
          label={t('templates.sectionTitle')}
          placeholder={t('templates.sectionTitle')}
          value={section.title}
          onChange={(event) => onChange({ ...section, title: event.target.value })}
          className="template-section-title"
        />
        <IconButton
          size="sm"
          label={t('templates.removeSection')}
          icon={<Trash2 size={14} />}
          onClick={onRemove}
        />
      </div>
      <Segmented
        label={t('templates.format')}
        options={SECTION_FORMATS.map((format) => ({
          id: format,
          label: t(FORMAT_LABEL_KEYS[format]),
        }))}
        value={section.format}
        onChange={(format) => onChange({ ...section, format })}
      />
      <textarea
        className="template-textarea"
        aria-label={t('templates.instruction')}
        placeholder={t('templates.instructionPlaceholder')}
        value={section.instruction}
        onChange={(event) => onChange({ ...section, instruction: event.target.value })}
      />
      {section.format === 'table' && (
        <TextField
          label={t('templates.tableColumns')}
          placeholder={t('templates.tableColumns')}
          value={section.itemFormat ?? ''}
          onChange={(event) => onChange({ ...section, itemFormat: event.target.value })}
        />
      )}
    </div>
  );
}

// The Template Manager: the library on the left, the selected template's editor on the right.
export function TemplateManager({
  open,
  mode,
  initialId,
  service,
  onClose,
  onCreated,
}: TemplateManagerProps) {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<TemplateInfo[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [template, setTemplate] = useState<Template>(blankTemplate);
  const [loaded, setLoaded] = useState<Template | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [guard, setGuard] = useState<Guarded | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);

  const reloadList = useCallback(async () => {
    try {
      const list = await service.listAll();
      setEntries(list);
      return list;
    } catch (failure) {
      console.warn('Failed to load templates:', failure);
      toast.error(t('templates.loadFailed'));
      return [];
    }
  }, [service, t]);

  const load = useCallback(
    async (id: string | null) => {
      setError(null);
      setSelectedId(id);
      if (id === null) {
        setTemplate(blankTemplate());
        setLoaded(null);
        return;
      }
      try {
        const read = await service.get(id);
        setTemplate(clone(read));
        setLoaded(clone(read));
      } catch (failure) {
        setError(errorText(failure, t('templates.loadFailed')));
      }
    },
    [service, t],
  );

  const startNew = () => {
    setError(null);
    setSelectedId(null);
    setTemplate(blankTemplate());
    setLoaded(null);
  };

  useEffect(() => {
    if (!open) return;
    // A new template starts at once: what is typed while the list loads stays.
    const fresh = mode === 'create' && !initialId;
    void (async () => {
      if (fresh) startNew();
      const list = await reloadList();
      if ((mode === 'create' || mode === 'edit') && initialId) await load(initialId);
      else if (!fresh) await load(list[0]?.id ?? null);
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const dirty = isDirty(template, selectedId === null ? null : loaded);
  const guarded = (text: string, run: () => void) => {
    if (dirty) setGuard({ text, run });
    else run();
  };

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      if (selectedId === null) {
        const id = await service.create(template);
        toast.success(t('templates.created', { name: template.name }));
        if (onCreated) {
          onCreated(id, template.name);
          return;
        }
        await reloadList();
        await load(id);
      } else {
        await service.update(selectedId, template);
        toast.success(t('templates.updated', { name: template.name }));
        await reloadList();
        await load(selectedId);
      }
    } catch (failure) {
      const text = errorText(failure, t('templates.saveFailed'));
      setError(text);
      toast.error(text);
    } finally {
      setSaving(false);
    }
  };

  const cancel = async () => {
    if (selectedId === null) {
      toast.info(t('templates.newDiscarded'));
      await load(entries[0]?.id ?? null);
    } else {
      await load(selectedId);
      toast.info(t('templates.changesUndone'));
    }
  };

  const remove = async () => {
    setConfirmDelete(false);
    if (selectedId === null) return;
    try {
      await service.delete(selectedId);
      toast.success(t('templates.deletedNamed', { name: template.name }));
      const list = await reloadList();
      await load(list[0]?.id ?? null);
    } catch (failure) {
      setError(errorText(failure, t('templates.deleteFailed')));
      toast.error(t('templates.deleteFailed'));
    }
  };

  const star = async (entry: TemplateInfo) => {
    try {
      await service.setFavorite(entry.id, !entry.isFavorite);
      await reloadList();
    } catch {
      toast.error(t('templates.favoriteStatusFailed'));
    }
  };

  const groups = groupTemplates(entries);
  const selected = entries.find((entry) => entry.id === selectedId);
  const group = (labelKey: string, list: TemplateInfo[]) =>
    list.length > 0 && (
      <div className="template-group">
        <h4 className="template-group-title">{t(labelKey)}</h4>
        {list.map((entry) => (
          <div
            key={entry.id}
            className="template-entry"
            aria-current={entry.id === selectedId ? 'true' : undefined}
          >
            <button
              type="button"
              className="template-entry-main"
              onClick={() =>
                entry.id !== selectedId &&
                guarded(t('templates.unsavedContinue'), () => void load(entry.id))
              }
            >
              <span className="template-entry-name">{entry.name}</span>
              <span className="template-entry-description">{entry.description}</span>
            </button>
            <Pill tone={entry.isBuiltin ? 'neutral' : 'accent'}>
              {t(entry.source === 'Default' ? 'templates.badgeDefault' : 'templates.badgeCustom')}
            </Pill>
            <IconButton
              size="sm"
              label={t(entry.isFavorite ? 'templates.removeFavorite' : 'templates.addFavorite')}
              icon={<Star size={14} fill={entry.isFavorite ? 'currentColor' : 'none'} />}
              onClick={() => void star(entry)}
            />
          </div>
        ))}
      </div>
    );

  const setSection = (index: number, section: TemplateSection) =>
    setTemplate((current) => ({
      ...current,
      sections: current.sections.map((old, n) => (n === index ? section : old)),
    }));

  return (
    <>
      <Dialog
        open={open}
        onOpenChange={(next) => !next && guarded(t('templates.unsavedClose'), onClose)}
        title={t('templates.managerTitle')}
        closeLabel={t('templates.close')}
        width="lg"
        testId="template-manager"
      >
        <div className="template-manager">
          <nav className="template-library" aria-label={t('templates.managerTitle')}>
            <Button
              size="sm"
              icon={<Plus size={14} />}
              onClick={() => guarded(t('templates.unsavedContinue'), startNew)}
            >
              {t('templates.newTemplate')}
            </Button>
            {group('templates.groupFavorites', groups.favorites)}
            {group('templates.groupMine', groups.mine)}
            {group('templates.groupBuiltIn', groups.builtIn)}
          </nav>
          <div className="template-editor">
            <TextField
              label={t('templates.name')}
              placeholder={t('templates.name')}
              value={template.name}
              onChange={(event) => setTemplate({ ...template, name: event.target.value })}
              data-testid="template-name"
            />
            <TextField
              label={t('templates.description')}
              placeholder={t('templates.descriptionPlaceholder')}
              value={template.description}
              onChange={(event) => setTemplate({ ...template, description: event.target.value })}
              data-testid="template-description"
            />
            <div className="template-sections-head">
              <h4>{t('templates.sections', { count: template.sections.length })}</h4>
              <Button
                size="sm"
                icon={<Plus size={14} />}
                onClick={() =>
                  setTemplate({ ...template, sections: [...template.sections, newSection()] })
                }
                data-testid="add-section"
              >
                {t('templates.addSection')}
              </Button>
            </div>
            {template.sections.map((section, index) => (
              <SectionEditor
                key={section.id}
                section={section}
                index={index}
                onChange={(next) => setSection(index, next)}
                onRemove={() =>
                  setTemplate({
                    ...template,
                    sections: template.sections.filter((_, n) => n !== index),
                  })
                }
                onDragEnd={(to) =>
                  setTemplate({ ...template, sections: moveSection(template.sections, index, to) })
                }
                onMove={(offset) =>
                  setTemplate({
                    ...template,
                    sections: moveSection(template.sections, index, index + offset),
                  })
                }
              />
            ))}
            {error && (
              <div className="banner banner-danger" role="alert" data-testid="template-error">
                {error}
              </div>
            )}
            <div className="template-editor-actions">
              {selectedId !== null && selected && !selected.isBuiltin && (
                <Button
                  variant="danger"
                  icon={<Trash2 size={14} />}
                  onClick={() => setConfirmDelete(true)}
                >
                  {t('templates.deleteTemplate')}
                </Button>
              )}
              <span className="template-spacer" />
              <Button onClick={() => void cancel()}>{t('templates.cancel')}</Button>
              <Button
                variant="primary"
                disabled={!canSave(template) || saving}
                onClick={() => void save()}
                data-testid="save-template"
              >
                {t('templates.save')}
              </Button>
            </div>
          </div>
        </div>
      </Dialog>
      <ConfirmDialog
        cancelLabel={t('templates.cancel')}
        closeLabel={t('templates.cancel')}
        open={guard !== null}
        title={t('templates.unsavedTitle')}
        text={guard?.text ?? ''}
        confirmLabel={t('templates.discard')}
        onCancel={() => setGuard(null)}
        onConfirm={() => {
          const run = guard?.run;
          setGuard(null);
          run?.();
        }}
      />
      <ConfirmDialog
        cancelLabel={t('templates.cancel')}
        closeLabel={t('templates.cancel')}
        open={confirmDelete}
        title={t('templates.deleteTemplate')}
        text={t('templates.confirmDelete', { name: template.name })}
        confirmLabel={t('templates.delete')}
        onCancel={() => setConfirmDelete(false)}
        onConfirm={() => void remove()}
      />
    </>
  );
}

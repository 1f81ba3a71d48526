import type { Template, TemplateInfo, TemplateSection } from './services';

export const SECTION_FORMATS = ['auto', 'prose', 'table', 'list', 'string'] as const;
export type SectionFormatId = (typeof SECTION_FORMATS)[number];

// The label key of each format as the editor shows it.
export const FORMAT_LABEL_KEYS: Record<SectionFormatId, string> = {
  auto: 'templates.formatAuto',
  prose: 'templates.formatProse',
  table: 'templates.formatTable',
  list: 'templates.formatList',
  string: 'templates.formatString',
};

export function newSection(newId: () => string = () => crypto.randomUUID()): TemplateSection {
  return { id: newId(), title: '', instruction: '', format: 'auto' };
}

export function blankTemplate(): Template {
  return { name: '', description: '', sections: [] };
}

// Whether "Save Template" may be pressed.
export function canSave(template: Template): boolean {
  if (!template.name.trim() || !template.description.trim()) return false;
  if (template.sections.length === 0) return false;
  return template.sections.every(
    (section) =>
      section.title.trim() !== '' &&
      section.instruction.trim() !== '' &&
      (SECTION_FORMATS as readonly string[]).includes(section.format),
  );
}

// Unsaved changes: a new template once it has a name, a description or a section; an
// existing one when it differs from the loaded copy.
export function isDirty(template: Template, loaded: Template | null): boolean {
  if (!loaded) {
    return (
      template.name.trim() !== '' ||
      template.description.trim() !== '' ||
      template.sections.length > 0
    );
  }
  return JSON.stringify(template) !== JSON.stringify(loaded);
}

// The library in the picker's order: favourites, then built-ins, then newest first.
export function sortTemplates<
  T extends Pick<TemplateInfo, 'isFavorite' | 'isBuiltin' | 'createdAt'>,
>(entries: readonly T[]): T[] {
  return [...entries].sort(
    (a, b) =>
      Number(b.isFavorite) - Number(a.isFavorite) ||
      Number(b.isBuiltin) - Number(a.isBuiltin) ||
      b.createdAt.localeCompare(a.createdAt),
  );
}

// The manager's three groups, each in list order.
export function groupTemplates(entries: readonly TemplateInfo[]) {
  return {
    favorites: entries.filter((entry) => entry.isFavorite),
    mine: entries.filter((entry) => !entry.isFavorite && !entry.isBuiltin),
    builtIn: entries.filter((entry) => !entry.isFavorite && entry.isBuiltin),
  };
}

// Moves the section at `from` to `to`.
export function moveSection(sections: readonly TemplateSection[], from: number, to: number) {
  const next = [...sections];
  const [moved] = next.splice(from, 1);
  if (moved) next.splice(Math.max(0, Math.min(to, next.length)), 0, moved);
  return next;
}

export function errorText(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return fallback;
}

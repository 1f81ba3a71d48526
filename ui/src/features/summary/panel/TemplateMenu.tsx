import { ChevronDown, Plus, Settings2, Star } from 'lucide-react';
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { Button, IconButton, Pill, Popover } from '../../../components';
import { invoke as defaultInvoke, type Invoke } from '../../../services/ipc';
import { setMeetingTemplate } from '../api';
import {
  createLocalTemplateService,
  sortTemplates,
  TemplateManager,
  type TemplateInfo,
} from '../../templates';

// The meeting page's template picker: favourites first, then built-ins, then newest; choosing
// one makes it the meeting's template.
export function TemplateMenu({
  meetingId,
  templates,
  selectedTemplate,
  onChanged,
  onChosen,
  invoke = defaultInvoke,
}: {
  meetingId: string;
  templates: readonly TemplateInfo[];
  selectedTemplate: string;
  onChanged: () => void;
  onChosen: (templateId: string) => void;
  invoke?: Invoke;
}) {
  const { t } = useTranslation();
  const service = useMemo(() => createLocalTemplateService(invoke), [invoke]);
  const [open, setOpen] = useState(false);
  const [manager, setManager] = useState<null | 'create' | 'list'>(null);
  const [favourites, setFavourites] = useState<Record<string, boolean>>({});
  const sorted = sortTemplates(
    templates.map((entry) => ({ ...entry, isFavorite: favourites[entry.id] ?? entry.isFavorite })),
  );

  const toggleStar = async (entry: TemplateInfo) => {
    const next = !entry.isFavorite;
    try {
      await service.setFavorite(entry.id, next);
      setFavourites((current) => ({ ...current, [entry.id]: next }));
      toast.success(t(next ? 'templates.addedToFavorites' : 'templates.removedFromFavorites'));
      onChanged();
    } catch {
      toast.error(t('templates.favoriteUpdateFailed'));
    }
  };

  const choose = async (entry: TemplateInfo) => {
    if (!entry.isFavorite) {
      await service
        .setFavorite(entry.id, true)
        .then(onChanged)
        .catch((error: unknown) => console.warn('Failed to mark the template favourite:', error));
    }
    try {
      await setMeetingTemplate(meetingId, entry.id, invoke);
      toast.success(t('templates.selected'), {
        description: t('templates.selectedDesc', { name: entry.name }),
      });
    } catch (error) {
      console.warn('Failed to set the meeting template:', error);
    }
    setOpen(false);
    onChosen(entry.id);
  };

  const current = templates.find((entry) => entry.id === selectedTemplate);
  return (
    <>
      <Popover
        open={open}
        onOpenChange={setOpen}
        align="end"
        width={320}
        trigger={
          <Button size="sm" icon={<ChevronDown size={14} />} data-testid="template-menu">
            {current?.name ?? t('templates.selectTemplate')}
          </Button>
        }
      >
        <div className="template-menu" role="menu" aria-label={t('templates.selectTemplate')}>
          {sorted.map((entry) => (
            <div className="template-menu-row" key={entry.id}>
              <IconButton
                size="sm"
                label={t(entry.isFavorite ? 'templates.removeFavorite' : 'templates.addFavorite')}
                icon={<Star size={14} fill={entry.isFavorite ? 'currentColor' : 'none'} />}
                onClick={() => void toggleStar(entry)}
              />
              <button
                type="button"
                role="menuitem"
                className="template-menu-item"
                aria-current={entry.id === selectedTemplate ? 'true' : undefined}
                onClick={() => void choose(entry)}
              >
                <span>{entry.name}</span>
                <Pill tone={entry.isBuiltin ? 'neutral' : 'accent'}>
                  {t(entry.isBuiltin ? 'templates.badgeDefault' : 'templates.badgeCustom')}
                </Pill>
              </button>
            </div>
          ))}
          <div className="template-menu-footer">
            <Button
              size="sm"
              variant="ghost"
              icon={<Plus size={14} />}
              onClick={() => setManager('create')}
            >
              {t('templates.newTemplate')}
            </Button>
            <Button
              size="sm"
              variant="ghost"
              icon={<Settings2 size={14} />}
              onClick={() => setManager('list')}
            >
              {t('templates.manage')}
            </Button>
          </div>
        </div>
      </Popover>
      {manager && (
        <TemplateManager
          open
          mode={manager}
          service={service}
          onClose={() => {
            setManager(null);
            onChanged();
          }}
          onCreated={
            manager === 'create'
              ? (id, name) => {
                  setManager(null);
                  onChanged();
                  void choose({
                    id,
                    name,
                    description: '',
                    isBuiltin: false,
                    isFavorite: false,
                    source: 'Custom',
                    createdAt: '',
                  });
                }
              : undefined
          }
        />
      )}
    </>
  );
}

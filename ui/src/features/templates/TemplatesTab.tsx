import { Pencil, Plus, Star, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useAuth } from '../../session/auth/AuthContext';
import { Button, Card, ConfirmDialog, IconButton, Pill } from '../../components';
import { invoke } from '../../services/ipc';
import { errorText } from './editor';
import { createLocalTemplateService } from './api';
import type { TemplateInfo, TemplateService } from './services';
import { TemplateManager, type ManagerMode } from './TemplateManager';
import './templates.css';

export interface TemplatesTabViewProps {
  service: TemplateService;
  isDeveloper: boolean;
  pushSettings: () => void;
}

// The Templates tab: the library with stars, edit and delete, and the Template Manager.
export function TemplatesTabView({ service, isDeveloper, pushSettings }: TemplatesTabViewProps) {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<TemplateInfo[] | null>(null);
  const [manager, setManager] = useState<{ mode: ManagerMode; id: string | null } | null>(null);
  const [deleting, setDeleting] = useState<TemplateInfo | null>(null);

  const reload = useCallback(async () => {
    try {
      setEntries(await service.listAll());
    } catch (error) {
      console.warn('Failed to load templates:', error);
      toast.error(t('templates.loadFailed'));
      setEntries((current) => current ?? []);
    }
  }, [service, t]);

  useEffect(() => {
    let live = true;
    service.listAll().then(
      (list) => live && setEntries(list),
      (error: unknown) => {
        console.warn('Failed to load templates:', error);
        toast.error(t('templates.loadFailed'));
        if (live) setEntries((current) => current ?? []);
      },
    );
    return () => {
      live = false;
    };
  }, [service, t]);

  const star = async (entry: TemplateInfo) => {
    const next = !entry.isFavorite;
    try {
      await service.setFavorite(entry.id, next);
      await reload();
      toast.success(t(next ? 'templates.addedToFavorites' : 'templates.removedFromFavorites'));
      pushSettings();
    } catch {
      toast.error(t('templates.favoriteStatusFailed'));
    }
  };

  const askDelete = (entry: TemplateInfo) => {
    if (entry.isBuiltin) {
      toast.error(t('templates.cannotDeleteBuiltin'));
      return;
    }
    setDeleting(entry);
  };

  const remove = async (entry: TemplateInfo) => {
    setDeleting(null);
    try {
      await service.delete(entry.id);
      toast.success(t('templates.deleted'));
      await reload();
      pushSettings();
    } catch (error) {
      toast.error(errorText(error, t('templates.deleteFailed')));
    }
  };

  return (
    <div className="settings-column" data-testid="templates-tab">
      <Card>
        <div className="setting-row">
          <div className="setting-text">
            <h3 className="setting-title">{t('templates.heading')}</h3>
            <p className="setting-description">{t('templates.intro')}</p>
          </div>
          <div className="setting-control">
            <Button
              variant="primary"
              icon={<Plus size={16} />}
              onClick={() => setManager({ mode: 'create', id: null })}
              data-testid="new-template"
            >
              {t('templates.newTemplate')}
            </Button>
          </div>
        </div>
      </Card>
      {entries !== null && entries.length === 0 && (
        <Card>
          <div className="empty-state">
            <p>{t('templates.noneFound')}</p>
            <Button onClick={() => setManager({ mode: 'create', id: null })}>
              {t('templates.createFirst')}
            </Button>
          </div>
        </Card>
      )}
      {entries !== null && entries.length > 0 && (
        <Card className="template-list" data-testid="template-list">
          {entries.map((entry) => (
            <div className="template-row" key={entry.id} data-template-id={entry.id}>
              <div className="template-row-text">
                <div className="template-row-name">
                  <span>{entry.name}</span>
                  <Pill tone={entry.isBuiltin ? 'neutral' : 'accent'}>
                    {t(entry.isBuiltin ? 'templates.badgeDefault' : 'templates.badgeCustom')}
                  </Pill>
                </div>
                <p className="template-row-description">{entry.description}</p>
              </div>
              <div className="template-row-actions">
                <IconButton
                  size="sm"
                  label={t(entry.isFavorite ? 'templates.removeFavorite' : 'templates.addFavorite')}
                  icon={<Star size={16} fill={entry.isFavorite ? 'currentColor' : 'none'} />}
                  aria-pressed={entry.isFavorite}
                  onClick={() => void star(entry)}
                />
                {(!entry.isBuiltin || isDeveloper) && (
                  <IconButton
                    size="sm"
                    label={t('templates.edit')}
                    icon={<Pencil size={16} />}
                    onClick={() => setManager({ mode: 'edit', id: entry.id })}
                  />
                )}
                {!entry.isBuiltin && (
                  <IconButton
                    size="sm"
                    label={t('templates.delete')}
                    icon={<Trash2 size={16} />}
                    onClick={() => askDelete(entry)}
                  />
                )}
              </div>
            </div>
          ))}
        </Card>
      )}
      {manager && (
        <TemplateManager
          open
          mode={manager.mode}
          initialId={manager.id}
          service={service}
          onClose={() => {
            setManager(null);
            void reload();
            pushSettings();
          }}
        />
      )}
      <ConfirmDialog
        cancelLabel={t('templates.cancel')}
        closeLabel={t('templates.cancel')}
        open={deleting !== null}
        title={t('templates.delete')}
        text={t('templates.confirmDelete', { name: deleting?.name ?? '' })}
        confirmLabel={t('templates.delete')}
        onCancel={() => setDeleting(null)}
        onConfirm={() => deleting && void remove(deleting)}
      />
    </div>
  );
}

// The settings tab on the native commands (in every transport mode).
export function TemplatesTab() {
  const { isDeveloper, syncSettingsToCloud } = useAuth();
  const service = useMemo(() => createLocalTemplateService(invoke), []);
  return (
    <TemplatesTabView
      service={service}
      isDeveloper={isDeveloper}
      pushSettings={syncSettingsToCloud}
    />
  );
}

import { Check, FolderPlus, FolderX } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { notify, Popover } from '../../components';
import { useSidebar, folderColour } from '../library';
import { FolderDialog } from './FolderDialog';

// The folder a meeting is filed in, with a menu to move it, take it out or file it in a new
// folder. The small size shows only the folder's colour. `onChanged` hears the new folder id
// (null when taken out).
export function FolderAssignmentControl({
  meetingId,
  size = 'regular',
  onChanged,
}: {
  meetingId: string;
  size?: 'small' | 'regular';
  onChanged?: (folderId: string | null) => void;
}) {
  const compact = size === 'small';
  const { t } = useTranslation();
  const sidebar = useSidebar();
  const { library } = sidebar;
  const current = library.getMeetingFolder(meetingId);
  const [open, setOpen] = useState(false);
  const [creating, setCreating] = useState(false);

  const move = async (folderId: string | null) => {
    setOpen(false);
    if (folderId === (current?.id ?? null)) return;
    if (!(await library.moveMeetingToFolder(meetingId, folderId))) return;
    if (folderId) {
      const name = library.state.folders.find((f) => f.id === folderId)?.name;
      notify.success(`${t('folders.movedTo')} ${name ?? t('sidebar.folder')}`);
    } else notify.success(t('sidebar.removedFromFolder'));
    onChanged?.(folderId);
  };

  return (
    <>
      <Popover
        open={open}
        onOpenChange={setOpen}
        width={220}
        trigger={
          <button
            type="button"
            className="folder-picker"
            data-compact={compact ? '' : undefined}
            aria-label={current ? current.name : t('folders.unfiled')}
            data-testid="folder-picker"
            onClick={(event) => event.stopPropagation()}
          >
            <span className={`folder-mark folder-mark-${folderColour(current?.color)}`} />
            {!compact && <span>{current ? current.name : t('folders.unfiled')}</span>}
          </button>
        }
      >
        <div className="menu" role="menu">
          {sidebar.folders.length === 0 && (
            <div className="menu-note">{t('folders.noFoldersYet')}</div>
          )}
          {sidebar.folders.map((folder) => (
            <button
              key={folder.id}
              type="button"
              role="menuitemradio"
              aria-checked={folder.id === current?.id}
              className="menu-item"
              onClick={() => void move(folder.id)}
            >
              <span className={`folder-mark folder-mark-${folderColour(folder.color)}`} />
              <span className="menu-item-label">{folder.name}</span>
              {folder.id === current?.id && <Check size={14} aria-hidden="true" />}
            </button>
          ))}
          <button
            type="button"
            role="menuitem"
            className="menu-item"
            onClick={() => {
              setOpen(false);
              setCreating(true);
            }}
          >
            <FolderPlus size={14} aria-hidden="true" /> {t('folders.createNew')}
          </button>
          {current && (
            <button
              type="button"
              role="menuitem"
              className="menu-item"
              onClick={() => void move(null)}
            >
              <FolderX size={14} aria-hidden="true" /> {t('sidebar.removeFromFolder')}
            </button>
          )}
        </div>
      </Popover>
      <FolderDialog
        open={creating}
        mode="create"
        onCancel={() => setCreating(false)}
        onSubmit={async (name, colour) => {
          const made = await library.createFolder(name, colour);
          if (!made) return false;
          setCreating(false);
          if (await library.moveMeetingToFolder(meetingId, made.id)) onChanged?.(made.id);
          return true;
        }}
      />
    </>
  );
}

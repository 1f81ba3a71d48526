import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Dialog, notify, TextField } from '../../components';
import { FOLDER_COLOURS, folderColour, type FolderColour } from '../library';

export interface FolderDialogProps {
  open: boolean;
  mode: 'create' | 'edit';
  initialName?: string;
  initialColor?: string | null;
  onCancel: () => void;
  // Create: answers whether the folder was made (the dialog stays open when it was not).
  onSubmit: (name: string, color: FolderColour) => Promise<boolean>;
}

export function ColourChoice({
  value,
  onChange,
}: {
  value: FolderColour;
  onChange: (colour: FolderColour) => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="folder-colours" role="radiogroup" aria-label={t('folders.color')}>
      {FOLDER_COLOURS.map((colour) => (
        <button
          key={colour}
          type="button"
          role="radio"
          aria-checked={value === colour}
          aria-label={t(`folders.colour.${colour}`)}
          className={`folder-colour-swatch folder-mark-${colour}`}
          onClick={() => onChange(colour)}
        />
      ))}
    </div>
  );
}

// "Create New Folder" and "Edit Folder": a name and one of nine colours.
export function FolderDialog(props: FolderDialogProps) {
  const { t } = useTranslation();
  return (
    <Dialog
      open={props.open}
      onOpenChange={(open) => !open && props.onCancel()}
      title={props.mode === 'create' ? t('folders.createTitle') : t('folders.editTitle')}
      width="sm"
      testId="folder-dialog"
    >
      {props.open && <FolderForm {...props} />}
    </Dialog>
  );
}

function FolderForm({ mode, initialName, initialColor, onCancel, onSubmit }: FolderDialogProps) {
  const { t } = useTranslation();
  const [name, setName] = useState(initialName ?? '');
  const [colour, setColour] = useState<FolderColour>(folderColour(initialColor ?? 'amber'));
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    const trimmed = name.trim();
    if (!trimmed) {
      if (mode === 'create') notify.error(t('folders.nameEmpty'));
      return;
    }
    setBusy(true);
    try {
      await onSubmit(trimmed, colour);
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="folder-form"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <TextField
        label={t('folders.name')}
        placeholder={
          mode === 'create' ? t('folders.namePlaceholder') : t('folders.editPlaceholder')
        }
        value={name}
        onChange={(event) => setName(event.target.value)}
        data-testid="folder-name"
      />
      <div className="field">
        <span className="field-label">{t('folders.color')}</span>
        <ColourChoice value={colour} onChange={setColour} />
      </div>
      <div className="folder-form-actions">
        <Button variant="ghost" onClick={onCancel}>
          {t('common.cancel')}
        </Button>
        <Button variant="primary" type="submit" disabled={busy} data-testid="folder-submit">
          {mode === 'create' ? t('folders.create') : t('common.save')}
        </Button>
      </div>
    </form>
  );
}

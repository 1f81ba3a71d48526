import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Dialog } from '../../../components';
import { useSchoolMode } from '../SchoolModeProvider';
import type { SchoolClass } from '../types';

export function DeleteClassDialog({
  target,
  onClose,
}: {
  target: SchoolClass | null;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const { deleteClass } = useSchoolMode();
  const [deleting, setDeleting] = useState(false);

  const run = async (deleteFolder: boolean) => {
    if (!target) return;
    setDeleting(true);
    try {
      await deleteClass(target.id, { deleteFolder });
      onClose();
    } catch (error) {
      console.error('[SchoolModePage] Delete failed', error);
    } finally {
      setDeleting(false);
    }
  };

  return (
    <Dialog
      open={target !== null}
      onOpenChange={(next) => !next && !deleting && onClose()}
      title={t('schoolMode.deleteDialogTitle')}
      closeLabel={t('common.close')}
      width="sm"
      testId="delete-class-dialog"
    >
      <p>{t('schoolMode.deleteDialogBody', { name: target?.name ?? '' })}</p>
      <p className="school-muted">{t('schoolMode.deleteDialogFolderNote')}</p>
      <div className="school-actions">
        <Button onClick={onClose} disabled={deleting}>
          {t('common.cancel')}
        </Button>
        <Button variant="danger" disabled={deleting} onClick={() => void run(false)}>
          {t('schoolMode.deleteClassOnly')}
        </Button>
        <Button variant="danger" disabled={deleting} onClick={() => void run(true)}>
          {t('schoolMode.deleteClassAndFolder')}
        </Button>
      </div>
    </Dialog>
  );
}

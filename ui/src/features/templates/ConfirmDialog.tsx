import { useTranslation } from 'react-i18next';
import { Button, Dialog } from '../../components';

// A question with Cancel and one confirming action.
export function ConfirmDialog({
  open,
  title,
  text,
  confirmLabel,
  onConfirm,
  onCancel,
}: {
  open: boolean;
  title: string;
  text: string;
  confirmLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && onCancel()}
      title={title}
      description={text}
      closeLabel={t('templates.cancel')}
      width="sm"
      testId="confirm-dialog"
    >
      <div className="confirm-actions">
        <Button onClick={onCancel}>{t('templates.cancel')}</Button>
        <Button variant="danger" onClick={onConfirm} data-testid="confirm-action">
          {confirmLabel}
        </Button>
      </div>
    </Dialog>
  );
}

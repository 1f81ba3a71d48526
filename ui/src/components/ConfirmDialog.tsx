import { Button } from './Button';
import { Dialog, type DialogProps } from './Dialog';

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  text: string;
  confirmLabel: string;
  cancelLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
  // The close button's name; none when absent.
  closeLabel?: string;
  width?: DialogProps['width'];
  testId?: string;
}

// A question with Cancel and one confirming, destructive action.
export function ConfirmDialog({
  open,
  title,
  text,
  confirmLabel,
  cancelLabel,
  onConfirm,
  onCancel,
  closeLabel,
  width = 'sm',
  testId = 'confirm-dialog',
}: ConfirmDialogProps) {
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && onCancel()}
      title={title}
      description={text}
      closeLabel={closeLabel}
      width={width}
      testId={testId}
    >
      <div className="confirm-actions">
        <Button onClick={onCancel}>{cancelLabel}</Button>
        <Button variant="danger" onClick={onConfirm} data-testid="confirm-action">
          {confirmLabel}
        </Button>
      </div>
    </Dialog>
  );
}

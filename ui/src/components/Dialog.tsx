import * as RadixDialog from '@radix-ui/react-dialog';
import { X } from 'lucide-react';
import type { ReactNode } from 'react';

export interface DialogProps {
  open: boolean;
  // Absent for a dialog the user cannot dismiss: no close button, Escape and outside clicks
  // do nothing.
  onOpenChange?: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  closeLabel?: string;
  width?: 'sm' | 'md' | 'lg';
  // Shown above the title, and at the header's end in place of the close button.
  icon?: ReactNode;
  headerAction?: ReactNode;
  children: ReactNode;
  testId?: string;
}

export function Dialog({
  open,
  onOpenChange,
  title,
  description,
  closeLabel,
  width = 'md',
  icon,
  headerAction,
  children,
  testId,
}: DialogProps) {
  const dismissable = onOpenChange !== undefined;
  const refuse = (event: Event) => {
    if (!dismissable) event.preventDefault();
  };
  return (
    <RadixDialog.Root open={open} onOpenChange={onOpenChange}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="dialog-overlay" />
        <RadixDialog.Content
          className={`dialog dialog-${width}`}
          data-testid={testId}
          onEscapeKeyDown={refuse}
          onPointerDownOutside={refuse}
          onInteractOutside={refuse}
          onOpenAutoFocus={(event) => {
            // The first field takes the focus when there is one.
            const field = (event.currentTarget as HTMLElement | null)?.querySelector('input');
            if (field) {
              event.preventDefault();
              field.focus();
            }
          }}
        >
          {(icon || headerAction) && (
            <div className="dialog-top">
              {icon}
              {headerAction}
            </div>
          )}
          <div className="dialog-header">
            <RadixDialog.Title className="dialog-title">{title}</RadixDialog.Title>
            {dismissable && (
              <RadixDialog.Close className="icon-btn icon-btn-sm" aria-label={closeLabel}>
                <X size={16} aria-hidden="true" />
              </RadixDialog.Close>
            )}
          </div>
          {description ? (
            <RadixDialog.Description className="dialog-description">
              {description}
            </RadixDialog.Description>
          ) : (
            <RadixDialog.Description className="visually-hidden">{title}</RadixDialog.Description>
          )}
          {children}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}

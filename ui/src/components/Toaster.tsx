import { CircleAlert, CircleCheck, Info, TriangleAlert } from 'lucide-react';
import { Toaster as Sonner, toast } from 'sonner';

export const TOAST_DURATION_MS = 4_000;

// The toast area: top right, expanded, with a close button and one icon per kind.
export function Toaster({ theme }: { theme: 'light' | 'dark' }) {
  return (
    <Sonner
      position="top-right"
      expand
      closeButton
      theme={theme}
      duration={TOAST_DURATION_MS}
      icons={{
        success: <CircleCheck size={16} />,
        error: <CircleAlert size={16} />,
        warning: <TriangleAlert size={16} />,
        info: <Info size={16} />,
      }}
      toastOptions={{
        unstyled: true,
        classNames: {
          toast: 'toast',
          title: 'toast-title',
          description: 'toast-description',
          closeButton: 'toast-close',
          actionButton: 'toast-action',
          icon: 'toast-icon',
          success: 'toast-success',
          error: 'toast-error',
          warning: 'toast-warning',
          info: 'toast-info',
        },
      }}
    />
  );
}

// Notices at the top right; texts render as text, never as markup.
export const notify = {
  success: (title: string, description?: string) => toast.success(title, { description }),
  error: (title: string, description?: string) => toast.error(title, { description }),
  warning: (title: string, description?: string) => toast.warning(title, { description }),
  info: (title: string, description?: string) => toast.info(title, { description }),
};

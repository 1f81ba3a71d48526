import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { nativeNotifications, type NotificationService } from './api';
import { BellIcon } from './icons';
import { NotificationPanel } from './NotificationPanel';
import { badgeText, bellLabel } from './state';
import { useUnreadCount } from './useUnreadCount';
import './notifications.css';

// The unread bell and its drop-down panel; the count is the centre's one unread count.
export function NotificationBell({
  service = nativeNotifications,
}: {
  service?: NotificationService;
}) {
  const { t } = useTranslation();
  const { count, refresh } = useUnreadCount(service);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  // Focus goes back to the bell, except when a click elsewhere closed the panel: that click
  // has put the focus where the user wanted it.
  const close = useCallback(
    (returnFocus = true) => {
      setOpen(false);
      refresh();
      if (returnFocus) button.current?.focus();
    },
    [refresh],
  );

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) close(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    document.addEventListener('mousedown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, close]);

  const badge = badgeText(count);
  return (
    <div className="notification-bell" ref={root}>
      <button
        type="button"
        ref={button}
        className="bell-button"
        aria-label={bellLabel(count, t)}
        aria-haspopup="dialog"
        aria-expanded={open}
        data-testid="notification-bell"
        onClick={() => (open ? close() : setOpen(true))}
      >
        <BellIcon />
        {badge !== null && (
          <span className="bell-badge" data-testid="unread-badge">
            {badge}
          </span>
        )}
      </button>
      {open && (
        <div className="bell-popover">
          <NotificationPanel service={service} onClose={close} />
        </div>
      )}
    </div>
  );
}

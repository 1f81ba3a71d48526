import { useEffect, useRef, useState } from 'react';
import { nativeNotifications, type NotificationService } from './api';
import { BellIcon } from './icons';
import { NotificationPanel } from './NotificationPanel';
import { badgeText, bellLabel } from './state';
import { useUnreadCount } from './useUnreadCount';
import './notifications.css';

// The unread bell and its drop-down panel. The one place that keeps an unread count.
export function NotificationBell({
  service = nativeNotifications,
}: {
  service?: NotificationService;
}) {
  const { count, setCount, refresh } = useUnreadCount(service);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  const close = () => {
    setOpen(false);
    refresh();
  };

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) {
        setOpen(false);
        refresh();
      }
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        setOpen(false);
        refresh();
      }
    };
    document.addEventListener('mousedown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, refresh]);

  const badge = badgeText(count);
  return (
    <div className="notification-bell" ref={root}>
      <button
        type="button"
        className="bell-button"
        aria-label={bellLabel(count)}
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
          <NotificationPanel service={service} onClose={close} onCountChange={setCount} />
        </div>
      )}
    </div>
  );
}

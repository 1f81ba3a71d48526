import { useCallback, useEffect, useRef, useState } from 'react';
import type { NotificationService } from './api';
import {
  notificationsSwitch,
  withActionItems,
  withNotifications,
  type ActionItemChange,
} from './settingsState';
import type { NotificationSettings } from './types';

export interface SettingsHooks {
  // Told after a successful change of the Notifications switch.
  onNotificationsChanged?: (enabled: boolean) => void;
}

const FAILURES: Record<ActionItemChange['key'], string> = {
  action_items_due_notifications: 'Failed to update action item reminder settings:',
  action_items_reminder_time: 'Failed to update reminder time:',
  action_items_snooze_minutes: 'Failed to update snooze duration:',
};

// The settings record of the notification cards: loaded once, saved whole on each change.
export function useNotificationSettings(service: NotificationService, hooks: SettingsHooks = {}) {
  const [record, setRecord] = useState<NotificationSettings | null>(null);
  const [switchValue, setSwitchValue] = useState<boolean | null>(null);
  const [loading, setLoading] = useState(true);
  const lastSaved = useRef<boolean | null>(null);
  const { onNotificationsChanged } = hooks;

  useEffect(() => {
    let active = true;
    service
      .getSettings()
      .then(
        (loaded) => {
          if (!active) return;
          setRecord(loaded);
          setSwitchValue(notificationsSwitch(loaded));
        },
        (error: unknown) => {
          console.log('Failed to load notification settings, using defaults:', error);
          if (active) setSwitchValue(true);
        },
      )
      .finally(() => active && setLoading(false));
    return () => {
      active = false;
    };
  }, [service]);

  const setNotifications = useCallback(
    async (enabled: boolean) => {
      setSwitchValue(enabled);
      if (loading || !record || lastSaved.current === enabled) return;
      console.log('Updating notification settings to:', enabled);
      const next = withNotifications(record, enabled);
      console.log('Calling set_notification_settings with:', next);
      try {
        await service.setSettings(next);
        setRecord(next);
        lastSaved.current = enabled;
        console.log('Successfully updated notification settings to:', enabled);
        onNotificationsChanged?.(enabled);
      } catch (error) {
        console.error('Failed to update notification settings:', error);
      }
    },
    [loading, record, service, onNotificationsChanged],
  );

  const setActionItems = useCallback(
    async (change: ActionItemChange) => {
      if (!record) return;
      const next = withActionItems(record, change);
      try {
        await service.setSettings(next);
        setRecord(next);
      } catch (error) {
        console.error(FAILURES[change.key], error);
      }
    },
    [record, service],
  );

  return { record, switchValue, loading, setNotifications, setActionItems };
}

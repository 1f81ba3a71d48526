import type { NotificationSettings } from './types';

// The Notifications switch: on exactly when both the start and the stop notification are on.
export function notificationsSwitch(settings: NotificationSettings): boolean {
  const p = settings.notification_preferences;
  return p.show_recording_started && p.show_recording_stopped;
}

export function withNotifications(
  settings: NotificationSettings,
  enabled: boolean,
): NotificationSettings {
  return {
    ...settings,
    notification_preferences: {
      ...settings.notification_preferences,
      show_recording_started: enabled,
      show_recording_stopped: enabled,
    },
  };
}

export type ActionItemChange =
  | { key: 'action_items_due_notifications'; value: boolean }
  | { key: 'action_items_reminder_time'; value: string }
  | { key: 'action_items_snooze_minutes'; value: number };

export function withActionItems(
  settings: NotificationSettings,
  change: ActionItemChange,
): NotificationSettings {
  return { ...settings, [change.key]: change.value };
}

export const REMINDER_TIMES = [
  { value: 'morning', label: 'preferences.morning' },
  { value: 'afternoon', label: 'preferences.afternoon' },
  { value: 'at_due', label: 'preferences.endOfDay' },
] as const;

export const SNOOZE_MINUTES = [
  { value: 15, label: 'preferences.snooze15min' },
  { value: 30, label: 'preferences.snooze30min' },
  { value: 60, label: 'preferences.snooze1hour' },
  { value: 120, label: 'preferences.snooze2hours' },
] as const;

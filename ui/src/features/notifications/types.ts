// One history entry as the native side answers it.
export interface NotificationRecord {
  id: string;
  title: string;
  body: string;
  category: string;
  priority: string;
  isRead: boolean;
  delivered: boolean;
  actionUrl: string | null;
  metadata: string | null;
  // SQLite's datetime('now') text in UTC, without a zone mark: "2026-02-23 10:15:00".
  createdAt: string;
}

export interface NotificationPreferences {
  show_recording_started: boolean;
  show_recording_stopped: boolean;
  show_recording_paused: boolean;
  show_recording_resumed: boolean;
  show_transcription_complete: boolean;
  show_meeting_reminders: boolean;
  show_system_errors: boolean;
  meeting_reminder_minutes: number[];
}

// The whole record travels both ways; a client changes only the values it means to.
export interface NotificationSettings {
  recording_notifications: boolean;
  time_based_reminders: boolean;
  meeting_reminders: boolean;
  respect_do_not_disturb: boolean;
  notification_sound: boolean;
  system_permission_granted: boolean;
  consent_given: boolean;
  manual_dnd_mode: boolean;
  notification_preferences: NotificationPreferences;
  action_items_due_notifications: boolean;
  action_items_reminder_time: string;
  action_items_snooze_minutes: number;
}

export type NotificationKind =
  | 'RecordingStopped'
  | 'TranscriptionComplete'
  | 'NotesReady'
  | { MeetingReminder: number }
  | { SystemError: string }
  | 'ActionItemReminder'
  | 'Test';

export type NotificationPriority = 'Low' | 'Normal' | 'High' | 'Critical';

export interface ShowOptions {
  type?: NotificationKind;
  priority?: NotificationPriority;
}

export const CATEGORY_FILTERS = ['all', 'action_items', 'recording', 'system', 'briefing'] as const;
export type CategoryFilter = (typeof CATEGORY_FILTERS)[number];

// The event the native side sends after storing a notification and after deleting all.
export const NOTIFICATION_STORED = 'notification-stored';
export interface NotificationStoredPayload {
  unread_count: number;
}

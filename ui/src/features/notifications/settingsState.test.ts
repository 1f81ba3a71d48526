import { describe, expect, it } from 'vitest';
import { notificationsSwitch, withActionItems, withNotifications } from './settingsState';
import type { NotificationSettings } from './types';

const stored: NotificationSettings = {
  recording_notifications: true,
  time_based_reminders: true,
  meeting_reminders: true,
  respect_do_not_disturb: true,
  notification_sound: true,
  system_permission_granted: true,
  consent_given: false,
  manual_dnd_mode: true,
  notification_preferences: {
    show_recording_started: true,
    show_recording_stopped: false,
    show_recording_paused: true,
    show_recording_resumed: true,
    show_transcription_complete: true,
    show_meeting_reminders: true,
    show_system_errors: true,
    meeting_reminder_minutes: [15, 5],
  },
  action_items_due_notifications: true,
  action_items_reminder_time: 'evening',
  action_items_snooze_minutes: 30,
};

describe('notification settings changes', () => {
  it('shows the switch on only when start and stop are both on, and sets both', () => {
    expect(notificationsSwitch(stored)).toBe(false);
    const on = withNotifications(stored, true);
    expect(notificationsSwitch(on)).toBe(true);
    // Everything else travels back as it was read, consent and Do-Not-Disturb included.
    expect({ ...on, notification_preferences: stored.notification_preferences }).toEqual(stored);
    expect(on.notification_preferences.meeting_reminder_minutes).toEqual([15, 5]);
  });

  it('changes one action-item value and keeps the others', () => {
    const off = withActionItems(stored, { key: 'action_items_due_notifications', value: false });
    expect(off.action_items_due_notifications).toBe(false);
    expect(off.action_items_reminder_time).toBe('evening');
    expect(off.action_items_snooze_minutes).toBe(30);
    expect(
      withActionItems(stored, { key: 'action_items_reminder_time', value: 'at_due' })
        .action_items_reminder_time,
    ).toBe('at_due');
  });
});

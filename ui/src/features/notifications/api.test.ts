import { describe, expect, it, vi } from 'vitest';
import { nativeNotifications } from './api';
import type { NotificationSettings } from './types';

const reply = vi.hoisted(() => ({ value: null as unknown }));
vi.mock('../../services/ipc', () => ({ invoke: () => Promise.resolve(reply.value) }));

const settings: NotificationSettings = {
  recording_notifications: true,
  time_based_reminders: true,
  meeting_reminders: true,
  respect_do_not_disturb: true,
  notification_sound: true,
  system_permission_granted: false,
  consent_given: false,
  manual_dnd_mode: false,
  notification_preferences: {
    show_recording_started: false,
    show_recording_stopped: false,
    show_recording_paused: true,
    show_recording_resumed: true,
    show_transcription_complete: true,
    show_meeting_reminders: true,
    show_system_errors: true,
    meeting_reminder_minutes: [15, 5],
  },
  action_items_due_notifications: true,
  action_items_reminder_time: 'morning',
  action_items_snooze_minutes: 30,
};

describe('notification settings reply', () => {
  it.each<[string, unknown, boolean]>([
    ['the whole record', settings, true],
    ['null', null, false],
    ['a flag of another type', { ...settings, consent_given: 'yes' }, false],
    ['no preferences', { ...settings, notification_preferences: null }, false],
    [
      'reminder minutes that are not numbers',
      {
        ...settings,
        notification_preferences: {
          ...settings.notification_preferences,
          meeting_reminder_minutes: ['15'],
        },
      },
      false,
    ],
  ])('%s passes: %s', async (_, value, passes) => {
    reply.value = value;
    if (passes) await expect(nativeNotifications.getSettings()).resolves.toEqual(value);
    else
      await expect(nativeNotifications.getSettings()).rejects.toBe(
        'get_notification_settings: unexpected reply',
      );
  });
});

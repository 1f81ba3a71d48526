// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../session/i18n';
import type { NotificationService } from './api';
import { NotificationSettingsCards } from './NotificationSettingsCards';
import { settingsRecord } from './testing';
import type { NotificationSettings } from './types';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

const stored = settingsRecord(
  { action_items_reminder_time: 'evening', action_items_snooze_minutes: 30 },
  { show_recording_stopped: false },
);

function service(load: () => Promise<NotificationSettings>) {
  const saved: NotificationSettings[] = [];
  const fake = {
    getSettings: load,
    setSettings: async (settings: NotificationSettings) => {
      saved.push(settings);
    },
  } as unknown as NotificationService;
  return { fake, saved };
}

function renderCards(fake: NotificationService, onNotificationsChanged = vi.fn()) {
  render(
    <I18nextProvider i18n={i18n}>
      <NotificationSettingsCards service={fake} onNotificationsChanged={onNotificationsChanged} />
    </I18nextProvider>,
  );
  return onNotificationsChanged;
}

const toggle = (name: string) => screen.getByRole('switch', { name });

afterEach(cleanup);

describe('NotificationSettingsCards', () => {
  it('turns start and stop notifications on together and saves the whole record', async () => {
    const { fake, saved } = service(async () => stored);
    const changed = renderCards(fake);
    await waitFor(() => expect(toggle('Notifications').getAttribute('aria-checked')).toBe('false'));
    // "evening" matches none of the three reminder buttons.
    expect(screen.getByText('Morning (9 AM)').getAttribute('aria-pressed')).toBe('false');
    expect(screen.getByText('30 min').getAttribute('aria-pressed')).toBe('true');

    fireEvent.click(toggle('Notifications'));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(saved[0]!.notification_preferences.show_recording_started).toBe(true);
    expect(saved[0]!.notification_preferences.show_recording_stopped).toBe(true);
    expect(saved[0]!.consent_given).toBe(true);
    expect(changed).toHaveBeenCalledWith(true);

    fireEvent.click(screen.getByText('End of day'));
    await waitFor(() => expect(saved).toHaveLength(2));
    expect(saved[1]!.action_items_reminder_time).toBe('at_due');
    // The reminder change builds on the record just saved.
    expect(saved[1]!.notification_preferences.show_recording_stopped).toBe(true);

    fireEvent.click(toggle('Action Item Reminders'));
    await waitFor(() => expect(screen.queryByText('Reminder time')).toBeNull());
    expect(saved[2]!.action_items_due_notifications).toBe(false);
    expect(saved[2]!.action_items_snooze_minutes).toBe(30);
  });

  it('shows the switch on and stores nothing when the settings cannot be read', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const { fake, saved } = service(() => Promise.reject('Notification manager not initialized'));
    renderCards(fake);
    await waitFor(() => expect(toggle('Notifications').getAttribute('aria-checked')).toBe('true'));
    fireEvent.click(toggle('Notifications'));
    fireEvent.click(toggle('Action Item Reminders'));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(saved).toEqual([]);
  });
});

// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, expect, it, vi } from 'vitest';
import { AuthValueProvider } from '../../session/auth/AuthContext';
import { createI18n } from '../../session/i18n';
import { TooltipProvider } from '../../components';

vi.mock('../../services/ipc', () => ({
  invoke: async (command: string) => {
    if (command === 'get_default_recordings_folder_path') return '/home/u/Videos/Murnavel';
    if (command === 'get_notification_settings') throw 'no settings row';
    return null;
  },
}));
vi.mock('../../services/analytics', () => ({ track: vi.fn() }));
vi.mock('../analytics', () => ({ AnalyticsSection: () => null }));

const { PreferenceSettings } = await import('./PreferenceSettings');

afterEach(cleanup);
vi.setConfig({ testTimeout: 20_000 });

it('shows English for an interface language the list lacks, and the recordings path', async () => {
  const i18n = createI18n({
    storedLanguage: () => 'en',
    storeLanguage: () => {},
    browserLanguage: () => 'en',
    setDocumentLanguage: () => {},
  });
  await i18n.changeLanguage('tlh');
  render(
    <I18nextProvider i18n={i18n}>
      <AuthValueProvider value={{ syncSettingsToCloud: () => {} } as never}>
        <TooltipProvider>
          <PreferenceSettings />
        </TooltipProvider>
      </AuthValueProvider>
    </I18nextProvider>,
  );
  expect(await screen.findByTestId('recordings-path')).toHaveProperty(
    'textContent',
    '/home/u/Videos/Murnavel',
  );
  expect(screen.getByRole('button', { name: 'Change language' }).textContent).toBe('English');
});

it('orders its cards: language, notifications, briefing, reminders, storage', async () => {
  const i18n = createI18n({
    storedLanguage: () => 'en',
    storeLanguage: () => {},
    browserLanguage: () => 'en',
    setDocumentLanguage: () => {},
  });
  render(
    <I18nextProvider i18n={i18n}>
      <AuthValueProvider value={{ syncSettingsToCloud: () => {} } as never}>
        <TooltipProvider>
          <PreferenceSettings
            briefing={<section className="settings-card">Daily briefing</section>}
          />
        </TooltipProvider>
      </AuthValueProvider>
    </I18nextProvider>,
  );
  await screen.findByText('Action Item Reminders');
  const headings = [...document.querySelectorAll('.preferences-card, .settings-card')].map((card) =>
    (card.querySelector('h3')?.textContent ?? card.textContent ?? '').trim(),
  );
  expect(headings).toEqual([
    'Language',
    'Notifications',
    'Daily briefing',
    'Action Item Reminders',
    'Data Storage Locations',
  ]);
});

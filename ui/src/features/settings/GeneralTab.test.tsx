// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, expect, it, vi } from 'vitest';
import { TooltipProvider } from '../../components';
import { ActionItemsProvider, type ActionItemService } from '../action-items';
import { settingsRecord, testI18n } from '../notifications/testing';
import { AuthValueProvider, type AuthValue } from '../../session/auth/AuthContext';
import { ThemeProvider } from '../../session/theme/ThemeProvider';

const calls = vi.hoisted(() => [] as string[]);
vi.mock('../../services/ipc', () => ({
  invoke: async (command: string) => {
    calls.push(command);
    if (command === 'get_default_recordings_folder_path') return '/home/u/Videos/Murnavel';
    if (command === 'get_notification_settings') return settingsRecord();
    if (command === 'get_translation_layer_enabled') return false;
    return null;
  },
}));
vi.mock('../../services/analytics', () => ({ track: vi.fn() }));
vi.mock('../analytics/AnalyticsProvider', () => ({
  useAnalyticsOptIn: () => ({ isAnalyticsOptedIn: false, setIsAnalyticsOptedIn: () => {} }),
}));
vi.mock('../telemetry/TelemetryProvider', () => ({
  useTelemetry: () => ({ settings: null }),
}));

const { GeneralTab } = await import('./GeneralTab');

afterEach(() => {
  cleanup();
  calls.length = 0;
});
vi.setConfig({ testTimeout: 20_000 });

async function openTab() {
  const push = vi.fn();
  const service = {
    getAll: async () => [],
    getOpenCount: async () => 0,
    getBriefingMode: async () => 'game_plan',
  } as unknown as ActionItemService;
  render(
    <I18nextProvider i18n={testI18n()}>
      <AuthValueProvider value={{ syncSettingsToCloud: push } as unknown as AuthValue}>
        <ThemeProvider>
          <ActionItemsProvider service={service} listen={async () => () => {}} navigate={() => {}}>
            <TooltipProvider>
              <GeneralTab />
            </TooltipProvider>
          </ActionItemsProvider>
        </ThemeProvider>
      </AuthValueProvider>
    </I18nextProvider>,
  );
  await screen.findByText('/home/u/Videos/Murnavel');
  await screen.findByRole('switch', { name: 'Notifications' });
  // Whatever the tab would do by itself has happened by now.
  await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
  return push;
}

const saves = () => calls.filter((command) => command.startsWith('set_'));

it('sends no settings push and saves nothing while it only opens', async () => {
  const push = await openTab();
  expect(push).not.toHaveBeenCalled();
  expect(saves()).toEqual([]);
});

it.each([
  { name: 'Notifications', sent: 'one settings push', pushes: 1 },
  { name: 'Action Item Reminders', sent: 'no settings push', pushes: 0 },
])('saves a change of the $name switch and sends $sent', async ({ name, pushes }) => {
  const push = await openTab();
  await act(async () => fireEvent.click(screen.getByRole('switch', { name })));
  expect(saves()).toEqual(['set_notification_settings']);
  expect(push).toHaveBeenCalledTimes(pushes);
});

// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it } from 'vitest';
import { createI18n } from '../../session/i18n';
import type { UpdateDeps } from './runUpdateCheck';
import { UpdateChecker } from './UpdateChecker';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => 'en',
  setDocumentLanguage: () => {},
});

function deps(overrides: Partial<UpdateDeps>): UpdateDeps {
  return {
    getAppVersion: () => Promise.resolve('1.5.19'),
    getAppLocation: () => Promise.resolve('/opt'),
    checkForUpdate: () =>
      Promise.resolve({ available: true, version: '1.6.0', current_version: '1.5.19' }),
    getAvailableDiskSpace: () => Promise.resolve(1e12),
    getRecordingState: () => Promise.resolve({ is_recording: false, is_paused: false }),
    downloadAndInstallUpdate: () => Promise.resolve(),
    onUpdateProgress: () => Promise.resolve(() => {}),
    restartApp: () => Promise.resolve(),
    now: () => new Date(0),
    sleep: (ms) => (ms === 5000 ? new Promise(() => {}) : Promise.resolve()),
    console: { warn: () => {}, error: () => {} },
    ...overrides,
  };
}

afterEach(cleanup);

describe('update checker overlay', () => {
  it('offers only Quit for an install location that cannot be replaced', async () => {
    render(
      <I18nextProvider i18n={i18n}>
        <UpdateChecker
          deps={deps({
            downloadAndInstallUpdate: () =>
              Promise.reject(
                'Download and install failed: install: Cross-device link (os error 18)',
              ),
          })}
        />
      </I18nextProvider>,
    );
    expect(await screen.findByText('Update Failed')).toBeTruthy();
    expect(screen.getByText(/Cannot update: The app appears/)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Quit App' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Continue to App' })).toBeNull();
  });

  it('hides itself and shows the application when nothing is offered', async () => {
    render(
      <I18nextProvider i18n={i18n}>
        <UpdateChecker
          deps={deps({
            checkForUpdate: () =>
              Promise.resolve({ available: false, version: null, current_version: '1.5.19' }),
          })}
        >
          <p>app content</p>
        </UpdateChecker>
      </I18nextProvider>,
    );
    expect(screen.getByText('app content')).toBeTruthy();
    await screen.findByText('app content');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

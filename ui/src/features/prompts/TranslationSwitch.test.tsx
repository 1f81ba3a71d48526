// @vitest-environment jsdom
import { cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../session/i18n';
import { TranslationSwitch } from './TranslationSwitch';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

afterEach(cleanup);
// The first render in a fresh page is slow on a loaded machine.
vi.setConfig({ testTimeout: 20_000 });
configure({ asyncUtilTimeout: 5_000 });

function renderSwitch(api: {
  getEnabled: () => Promise<boolean>;
  setEnabled: (v: boolean) => Promise<void>;
}) {
  const notices = { success: vi.fn(), error: vi.fn() };
  const pushSettings = vi.fn();
  const log = { warn: vi.fn(), error: vi.fn() };
  render(
    <I18nextProvider i18n={i18n}>
      <TranslationSwitch api={api} notices={notices} pushSettings={pushSettings} log={log} />
    </I18nextProvider>,
  );
  const toggle = screen.getByRole('switch', {
    name: 'Translate AI output to app language',
  });
  return { notices, pushSettings, log, toggle };
}

describe('TranslationSwitch', () => {
  it('round-trips the stored value', async () => {
    let stored = true;
    const { notices, pushSettings, toggle } = renderSwitch({
      getEnabled: async () => stored,
      setEnabled: async (value) => {
        stored = value;
      },
    });
    await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('true'));
    expect(screen.getByText(/are translated to your selected app language/)).toBeTruthy();
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('false'));
    expect(stored).toBe(false);
    expect(notices.success).toHaveBeenCalledWith('Translation disabled');
    expect(pushSettings).toHaveBeenCalledTimes(1);
    expect(screen.getByText(/AI output stays in whatever language/)).toBeTruthy();
  });

  it('shows off after a failed read and keeps its value after a failed write', async () => {
    const { notices, pushSettings, log, toggle } = renderSwitch({
      getEnabled: async () => {
        throw 'no database';
      },
      setEnabled: async () => {
        throw 'disk full';
      },
    });
    await waitFor(() =>
      expect(log.warn).toHaveBeenCalledWith(
        '[PreferenceSettings] getTranslationLayerEnabled failed:',
        'no database',
      ),
    );
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(toggle);
    await waitFor(() =>
      expect(notices.error).toHaveBeenCalledWith('Failed to update translation setting'),
    );
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(pushSettings).not.toHaveBeenCalled();
  });
});

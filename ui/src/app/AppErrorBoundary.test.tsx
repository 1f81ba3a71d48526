// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppErrorBoundary } from './AppErrorBoundary';
import { createI18n } from '../session/i18n';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

afterEach(cleanup);

describe('AppErrorBoundary', () => {
  it('shows the failure, logs it, and renders afresh on Try Again', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    function Page() {
      if (fail) throw new Error('meeting list broke');
      return <p>page</p>;
    }
    render(
      <I18nextProvider i18n={i18n}>
        <AppErrorBoundary>
          <Page />
        </AppErrorBoundary>
      </I18nextProvider>,
    );

    expect(screen.getByRole('alert').textContent).toContain('Something went wrong');
    expect(screen.getByText('meeting list broke')).toBeTruthy();
    expect(log).toHaveBeenCalledWith('[Sentry] Error caught:', expect.any(Error));
    expect(log).toHaveBeenCalledWith('[Sentry] Component stack:', expect.any(String));

    fail = false;
    fireEvent.click(screen.getByText('Try Again'));
    expect(screen.getByText('page')).toBeTruthy();
  });

  it('names an unexpected error when the failure has no message', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    function Page(): never {
      throw new Error('');
    }
    render(
      <I18nextProvider i18n={i18n}>
        <AppErrorBoundary>
          <Page />
        </AppErrorBoundary>
      </I18nextProvider>,
    );
    expect(screen.getByText('An unexpected error occurred')).toBeTruthy();
  });
});

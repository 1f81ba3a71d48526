// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it } from 'vitest';
import { createI18n } from '../../session/i18n';
import { MeetingDetailsPage } from './MeetingDetailsPage';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => null,
  setDocumentLanguage: () => {},
});

afterEach(cleanup);

describe('MeetingDetailsPage', () => {
  it.each(['/meeting-details', '/meeting-details?id=intro-call', '/meeting-details?id='])(
    '%s shows that no meeting is selected, with a way back',
    (address) => {
      render(
        <I18nextProvider i18n={i18n}>
          <MemoryRouter initialEntries={[address]}>
            <MeetingDetailsPage />
          </MemoryRouter>
        </I18nextProvider>,
      );
      expect(screen.getByTestId('meeting-error').textContent).toContain('No meeting selected');
      expect(screen.getByRole('button', { name: 'Go Back' })).toBeTruthy();
    },
  );
});

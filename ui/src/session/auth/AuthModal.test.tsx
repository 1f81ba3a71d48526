// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TooltipProvider } from '../../components';
import { createI18n } from '../i18n';
import { AuthValueProvider, type AuthValue } from './AuthContext';
import { AuthModal } from './AuthModal';

vi.mock('../../services/ipc', () => ({ invoke: async () => null }));

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => 'en',
  setDocumentLanguage: () => {},
});

function renderModal(overrides: Partial<AuthValue> = {}) {
  const auth = {
    user: null,
    isLoading: false,
    pendingReauth: false,
    isOffline: false,
    isAuthenticated: false,
    isDeveloper: false,
    signIn: vi.fn(async () => {}),
    signUp: vi.fn(async () => ({ confirmationRequired: true })),
    signOut: vi.fn(),
    resendConfirmation: vi.fn(async () => {}),
    requestPasswordOtp: vi.fn(),
    verifyPasswordOtp: vi.fn(),
    resetPasswordWithOtp: vi.fn(),
    changePassword: vi.fn(),
    clearPendingReauth: vi.fn(),
    syncSettingsToCloud: vi.fn(),
    ...overrides,
  } as AuthValue;
  render(
    <I18nextProvider i18n={i18n}>
      <TooltipProvider>
        <AuthValueProvider value={auth}>
          <AuthModal open />
        </AuthValueProvider>
      </TooltipProvider>
    </I18nextProvider>,
  );
  return auth;
}

afterEach(cleanup);

const field = (label: string) =>
  screen.getByLabelText(label, { selector: 'input' }) as HTMLInputElement;
const openSignUp = () =>
  fireEvent.mouseDown(screen.getByRole('tab', { name: 'Sign Up' }), { button: 0 });

describe('the sign-in dialog', () => {
  it('checks a sign-up password before calling the service', async () => {
    const auth = renderModal();
    openSignUp();
    fireEvent.change(field('Email'), { target: { value: 'a@b.test' } });
    fireEvent.change(field('Password'), { target: { value: 'Abcdef1' } });
    fireEvent.change(field('Confirm password'), { target: { value: 'Abcdef1' } });
    fireEvent.click(screen.getByTestId('sign-up-submit'));
    expect((await screen.findByTestId('auth-error')).textContent).toBe(
      'Password must be at least 8 characters',
    );
    fireEvent.change(field('Confirm password'), { target: { value: 'Abcdef12' } });
    fireEvent.click(screen.getByTestId('sign-up-submit'));
    expect((await screen.findByTestId('auth-error')).textContent).toBe('Passwords do not match');
    expect(auth.signUp).not.toHaveBeenCalled();
  });

  it('shows the confirmation screen when the account must be confirmed', async () => {
    const auth = renderModal();
    openSignUp();
    fireEvent.change(field('Email'), { target: { value: 'a@b.test' } });
    fireEvent.change(field('Password'), { target: { value: 'Abcdefg1!' } });
    fireEvent.change(field('Confirm password'), { target: { value: 'Abcdefg1!' } });
    expect(screen.getByTestId('strength-label').textContent).toBe('Strong');
    fireEvent.click(screen.getByTestId('sign-up-submit'));
    await screen.findByTestId('confirmation-screen');
    expect(auth.signUp).toHaveBeenCalledWith('a@b.test', 'Abcdefg1!', 'Abcdefg1!');
    expect(screen.getByText('a@b.test')).toBeTruthy();
  });

  it('maps a refused sign-in, offers the confirmation mail, and clears the fields on a tab switch', async () => {
    const auth = renderModal({
      signIn: vi.fn(async () => Promise.reject(new Error('Email needs confirmation'))),
    });
    fireEvent.change(field('Email'), { target: { value: 'a@b.test' } });
    fireEvent.change(field('Password'), { target: { value: 'whatever1' } });
    fireEvent.click(screen.getByTestId('sign-in-submit'));
    const error = await screen.findByTestId('auth-error');
    expect(error.textContent).toContain(
      'Please check your email and confirm your account before signing in.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Resend Confirmation Email' }));
    await waitFor(() => expect(auth.resendConfirmation).toHaveBeenCalledWith('a@b.test'));

    openSignUp();
    fireEvent.mouseDown(screen.getByRole('tab', { name: 'Sign In' }), { button: 0 });
    expect(field('Email').value).toBe('');
    expect(screen.queryByTestId('auth-error')).toBeNull();
  });
});

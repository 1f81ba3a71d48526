// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { AccountServiceError } from '../../services/account';
import { codeDigits, countdown } from './codeCountdown';
import { deepLinkKind, handleDeepLink } from './deepLinks';
import { mapAuthError } from './errorMapping';
import { gateView } from './Gates';
import { passwordStrength } from './passwordStrength';
import { nextTagline, ERASE_MS, HOLD_MS, TYPE_MS } from './tagline';

const serviceError = (code: string, message: string, status = 400) =>
  new AccountServiceError({ code, message, status, requestId: 'r', duration: 0 });

describe('the sign-in error mapping', () => {
  it.each([
    [
      'invalid credentials',
      serviceError('401', 'Invalid login credentials'),
      { key: 'auth.invalidCredentials', offerResend: false },
    ],
    [
      'the word credentials in any case',
      new Error('Bad CREDENTIALS'),
      { key: 'auth.invalidCredentials', offerResend: false },
    ],
    [
      'code 106',
      serviceError('106', 'Unconfirmed'),
      { key: 'auth.confirmEmailFirst', offerResend: true },
    ],
    [
      'a confirmation message',
      new Error('Awaiting confirmation'),
      { key: 'auth.confirmEmailFirst', offerResend: true },
    ],
    [
      'code 105 with a message',
      serviceError('105', 'Email is too long'),
      { text: 'Email is too long', offerResend: false },
    ],
    [
      'code 105 without one',
      serviceError('105', ''),
      { key: 'auth.validationFailed', offerResend: false },
    ],
    [
      'an existing account',
      new Error('Email has already been taken'),
      { key: 'auth.accountExists', offerResend: false },
    ],
    ['anything else', new Error('Server melted'), { text: 'Server melted', offerResend: false }],
    ['an empty failure', new Error(''), { key: 'auth.authFailed', offerResend: false }],
    // No answer, or a service that cannot serve, is said in words, never as the raw cause,
    // even when that cause has a word the refusal rules look for.
    [
      'no connection',
      serviceError('network_error', 'Failed to fetch', 0),
      { key: 'auth.serviceUnreachable', offerResend: false },
    ],
    [
      'a bare fetch failure',
      new TypeError('Failed to fetch'),
      { key: 'auth.serviceUnreachable', offerResend: false },
    ],
    [
      'a time-out',
      serviceError('timeout', 'Request timed out', 408),
      { key: 'auth.serviceTimedOut', offerResend: false },
    ],
    [
      'a server failure',
      serviceError('internal_error', 'Invalid upstream answer', 502),
      { key: 'auth.serviceFailed', values: { status: 502 }, offerResend: false },
    ],
    [
      'a service that is down',
      serviceError('service_unavailable', 'Service Unavailable', 503),
      { key: 'auth.serviceFailed', values: { status: 503 }, offerResend: false },
    ],
  ])('%s', (_name, error, expected) => {
    expect(mapAuthError(error)).toEqual(expected);
  });
});

describe('the strength meter', () => {
  it.each([
    ['', 0, 'weak'],
    ['abcdefgh', 2, 'weak'],
    ['Abcdefgh', 3, 'medium'],
    ['Abcdefg1', 4, 'medium'],
    ['Abcdefg1!', 5, 'strong'],
    ['Ab1{', 4, 'medium'],
  ])('%j scores %i, %s', (password, score, level) => {
    expect(passwordStrength(password)).toEqual({ score, level });
  });
});

describe('the code field and its countdown', () => {
  it.each([
    ['12ab34', '1234'],
    ['1234567', '123456'],
    [' 9 8-7 ', '987'],
  ])('keeps the digits of %j', (input, kept) => {
    expect(codeDigits(input)).toBe(kept);
  });

  it.each([
    [600_000, { minutes: '10', seconds: '00' }],
    [65_000, { minutes: '1', seconds: '05' }],
    [400, { minutes: '0', seconds: '01' }],
    [0, null],
    [-5_000, null],
  ])('%i ms before the expiry shows %j', (left, shown) => {
    expect(countdown(1_000_000 + left, 1_000_000)).toEqual(shown);
  });
});

describe('the tagline', () => {
  it('types, holds, erases and moves on to the next text in a cycle', () => {
    let state = { index: 5, shown: 0, phase: 'typing' as const } as Parameters<
      typeof nextTagline
    >[0];
    const delays: number[] = [];
    for (let i = 0; i < 2 + 1 + 2 + 1; i++) {
      const next = nextTagline(state, 2, 6);
      delays.push(next.delay);
      state = next.state;
    }
    expect(delays).toEqual([TYPE_MS, TYPE_MS, HOLD_MS, ERASE_MS, ERASE_MS, ERASE_MS]);
    expect(nextTagline(state, 2, 6).state).toEqual({ index: 0, shown: 0, phase: 'typing' });
  });
});

describe('the sign-in gate', () => {
  const base = {
    isLoading: false,
    isAuthenticated: false,
    pendingReauth: false,
    isOffline: false,
    accountUnreachable: false,
    hasActiveRecording: false,
    requested: false,
  };
  it.each([
    ['loading', { isLoading: true }, 'none'],
    ['signed in', { isAuthenticated: true }, 'none'],
    ['signed out', {}, 'dialog'],
    ['re-authentication offline', { pendingReauth: true, isOffline: true }, 'offline'],
    ['re-authentication online', { pendingReauth: true, isAuthenticated: true }, 'dialog'],
    [
      're-authentication while recording',
      { pendingReauth: true, isAuthenticated: true, hasActiveRecording: true },
      'none',
    ],
    [
      'a kept sign-in the service did not answer for',
      { pendingReauth: true, isAuthenticated: true, accountUnreachable: true },
      'offline',
    ],
    [
      'the same while recording',
      {
        pendingReauth: true,
        isAuthenticated: true,
        accountUnreachable: true,
        hasActiveRecording: true,
      },
      'none',
    ],
  ])('%s shows %s', (_name, state, view) => {
    expect(gateView({ ...base, ...state })).toBe(view);
  });
});

describe('deep links', () => {
  it('recognise the three kinds, first match first', () => {
    expect(deepLinkKind('["murnavel://email-confirmed?token=x"]')).toBe('email-confirmed');
    expect(deepLinkKind('["murnavel://welcome-back"]')).toBe('welcome-back');
    expect(deepLinkKind('["murnavel://password-reset-success"]')).toBe('password-reset-success');
    expect(deepLinkKind('["murnavel://other"]')).toBeNull();
  });

  it('report only the kind, never the link with its codes', () => {
    const logged: unknown[] = [];
    const events: Array<[string, unknown]> = [];
    const notices: string[] = [];
    handleDeepLink('["murnavel://email-confirmed?confirmation_token=secret"]', {
      notify: (text) => notices.push(text),
      t: (key) => key,
      track: (event, properties) => events.push([event, properties]),
      log: { log: (...args: unknown[]) => logged.push(...args), error: () => {} },
    });
    expect(notices).toEqual(['auth.emailConfirmed']);
    expect(events).toEqual([
      ['deep_link_opened', { kind: 'email-confirmed' }],
      ['deep_link_email_confirmed', undefined],
    ]);
    expect(JSON.stringify([logged, events])).not.toContain('secret');
  });
});

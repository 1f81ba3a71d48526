import type { TokenStore } from '../tokenStore';
import {
  AccountServiceError,
  createRequester,
  type Requester,
  type RequesterDeps,
} from './request';
import { parseUser, type AccountUser, type Document } from './user';

export interface SignInResult {
  user: AccountUser;
  accessToken: string;
  refreshToken?: string;
  tokenType: 'Bearer';
  expiresIn?: number;
}

export interface SignUpResult {
  user: AccountUser;
  accessToken?: string;
  refreshToken?: string;
  expiresIn?: number;
  message?: string;
}

export interface RefreshResult {
  accessToken: string;
  refreshToken?: string;
  expiresIn?: number;
}

export interface PasswordOtpRequest {
  status: string;
  emailHint: string;
  expiresIn: number;
  message?: string;
}

function record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : {};
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function count(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

// The token fields of an answer's `meta`: its `auth` object first, then `meta` itself; the
// access token may also come as `token`.
export function tokensOf(meta: unknown): RefreshResult {
  const m = record(meta);
  const auth = record(m['auth']);
  return {
    accessToken: text(auth['access_token']) ?? text(m['access_token']) ?? text(m['token']) ?? '',
    refreshToken: text(auth['refresh_token']) ?? text(m['refresh_token']),
    expiresIn: count(auth['expires_in']) ?? count(m['expires_in']),
  };
}

export interface AccountClientDeps extends Omit<RequesterDeps, 'tokens'> {
  tokens: TokenStore;
}

// The account service: sign-in, sign-up, tokens, password, confirmation and profile.
export function createAccountClient(deps: AccountClientDeps) {
  const request: Requester = createRequester(deps);
  const tokens = deps.tokens;

  const signInAnswer = (document: Document): SignInResult => {
    const found = tokensOf(document.meta);
    if (found.accessToken) tokens.setTokens(found.accessToken, found.refreshToken);
    return {
      user: parseUser(document),
      accessToken: found.accessToken,
      refreshToken: found.refreshToken,
      tokenType: 'Bearer',
      expiresIn: found.expiresIn,
    };
  };

  return {
    isAuthenticated: () => Boolean(tokens.getAccessToken()),

    async signIn(email: string, password: string): Promise<SignInResult> {
      return signInAnswer(
        await request<Document>('/auth/sign_in', { method: 'POST', body: { email, password } }),
      );
    },

    async signUp(fields: {
      email: string;
      password: string;
      passwordConfirmation: string;
      uid: string;
      confirmSuccessUrl: string;
    }): Promise<SignUpResult> {
      const document = await request<Document>('/auth', {
        method: 'POST',
        body: {
          confirm_success_url: fields.confirmSuccessUrl,
          user: {
            email: fields.email,
            password: fields.password,
            password_confirmation: fields.passwordConfirmation,
            uid: fields.uid,
          },
        },
      });
      const found = tokensOf(document.meta);
      if (found.accessToken) tokens.setTokens(found.accessToken, found.refreshToken);
      return {
        user: parseUser(document),
        accessToken: found.accessToken || undefined,
        refreshToken: found.refreshToken,
        expiresIn: found.expiresIn,
        message: text(record(document.meta)['message']),
      };
    },

    async signOut(): Promise<void> {
      await request('/auth/sign_out', { method: 'DELETE' });
      tokens.clear();
    },

    async validateToken(): Promise<{ user: AccountUser; valid: true }> {
      return { user: parseUser(await request<Document>('/auth/validate_token')), valid: true };
    },

    async getCurrentUser(): Promise<AccountUser> {
      return parseUser(
        await request<Document>('/auth/validate_token', {
          query: { include: 'role,user_avatar,user_profile' },
        }),
      );
    },

    async refreshToken(refreshToken: string): Promise<RefreshResult> {
      const document = await request<Document>('/auth/refresh', {
        method: 'POST',
        body: { refresh_token: refreshToken },
      });
      const meta = record(document.meta);
      return {
        accessToken: text(meta['access_token']) ?? '',
        refreshToken: text(meta['refresh_token']),
        expiresIn: count(meta['expires_in']),
      };
    },

    async updatePassword(password: string, passwordConfirmation: string): Promise<void> {
      await request('/auth/password', {
        method: 'PUT',
        body: { password, password_confirmation: passwordConfirmation },
      });
    },

    async requestPasswordOtp(email: string): Promise<PasswordOtpRequest> {
      const document = await request<Document>('/auth/password/otp', {
        method: 'POST',
        body: { email },
      });
      const data = Array.isArray(document.data) ? document.data[0] : document.data;
      const attributes = record(data?.attributes);
      return {
        status: text(attributes['status']) ?? '',
        emailHint: text(attributes['email_hint']) ?? email,
        expiresIn: count(attributes['expires_in']) ?? 0,
        message: text(record(document.meta)['message']),
      };
    },

    async verifyPasswordOtp(email: string, code: string): Promise<SignInResult> {
      return signInAnswer(
        await request<Document>('/auth/password/otp/verify', {
          method: 'POST',
          body: { email, code },
        }),
      );
    },

    async resendConfirmation(email: string): Promise<void> {
      await request('/users/reconfirm', { method: 'POST', body: { user: { email } } });
    },

    async updateProfile(
      userId: string,
      profile: Record<string, unknown>,
    ): Promise<Record<string, unknown>> {
      const document = await request<Document>(`/users/${encodeURIComponent(userId)}/profile`, {
        method: 'PUT',
        body: { profile },
      });
      const data = Array.isArray(document.data) ? document.data[0] : document.data;
      return { id: data?.id, ...(data?.attributes ?? {}) };
    },
  };
}

export type AccountClient = ReturnType<typeof createAccountClient>;

// The prompt service: user registration and the prompt library.
export function createPromptClient(deps: AccountClientDeps) {
  const request = createRequester(deps);
  return {
    users: {
      async register(user: Pick<AccountUser, 'uniqueId' | 'email' | 'name'>): Promise<void> {
        await request(`/identities/${encodeURIComponent(user.uniqueId)}/register`, {
          method: 'POST',
          body: { user: { email: user.email, name: user.name || user.email } },
        });
      },
    },
    prompts: {
      list(query: { records?: number; status?: string; search?: string } = {}): Promise<Document> {
        return request<Document>('/prompts', { query });
      },
    },
  };
}

export type PromptClient = ReturnType<typeof createPromptClient>;

export type RegistrationOutcome = { ok: true } | { ok: false; status?: number; message: string };

// Registers the user with the prompt service: 409 and 422 mean already registered; a first
// failure without a status or with one of 500 or more is tried once more.
export async function registerWithPromptService(
  prompts: Pick<PromptClient, 'users'>,
  user: Pick<AccountUser, 'uniqueId' | 'email' | 'name'>,
): Promise<RegistrationOutcome> {
  for (let attempt = 1; ; attempt++) {
    try {
      await prompts.users.register(user);
      return { ok: true };
    } catch (error) {
      const status =
        error instanceof AccountServiceError && error.status ? error.status : undefined;
      if (status === 409 || status === 422) return { ok: true };
      const retryable = status === undefined || status >= 500;
      if (attempt === 1 && retryable) continue;
      return { ok: false, status, message: error instanceof Error ? error.message : String(error) };
    }
  }
}

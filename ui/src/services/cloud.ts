import {
  createAccountClient,
  createPromptClient,
  type AccountClient,
  type PromptClient,
} from './account';
import { BackendHealth } from './backendHealth';
import { CloudClient } from './cloudClient';
import { DEFAULT_SETTINGS, type ServiceSettings } from './config';
import { RoutingRecord } from './routingRecord';
import { load } from './store';
import { createTokenRefresher, type RefreshedTokens } from './tokenRefresh';
import { createTokenStore, pageStorage, type TokenStore } from './tokenStore';

// The page's cloud-side singletons, made once from the run-time service settings.
export interface CloudServices {
  settings: ServiceSettings;
  tokenStore: TokenStore;
  account: AccountClient;
  prompts: PromptClient;
  refreshAccessToken: () => Promise<RefreshedTokens>;
  cloudClient: CloudClient;
  backendHealth: BackendHealth;
}

const pageFetch: typeof fetch = (input, init) => fetch(input, init);

export function createCloudServices(
  settings: ServiceSettings,
  fetchFn: typeof fetch = pageFetch,
): CloudServices {
  const tokenStore = createTokenStore(settings.clientApiKey, pageStorage());
  const account = createAccountClient({
    baseUrl: settings.accountServiceUrl,
    clientApiKey: settings.clientApiKey,
    tokens: tokenStore,
    fetch: fetchFn,
  });
  const prompts = createPromptClient({
    baseUrl: settings.promptServiceUrl,
    clientApiKey: settings.clientApiKey,
    tokens: tokenStore,
    fetch: fetchFn,
  });
  const refreshAccessToken = createTokenRefresher({
    openAuthStore: () => load('auth.json'),
    tokens: tokenStore,
    requestRefresh: async (refreshToken) => {
      const answer = await account.refreshToken(refreshToken);
      return {
        access_token: answer.accessToken,
        refresh_token: answer.refreshToken ?? null,
        expires_in: answer.expiresIn ?? null,
      };
    },
    now: () => Date.now(),
  });
  const cloudClient = new CloudClient({
    baseUrl: settings.backendUrl,
    clientApiKey: settings.clientApiKey,
    tokens: tokenStore,
    refreshAccessToken,
    fetch: fetchFn,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  });
  const backendHealth = new BackendHealth({
    baseUrl: settings.backendUrl,
    fetch: fetchFn,
    now: () => Date.now(),
  });
  return { settings, tokenStore, account, prompts, refreshAccessToken, cloudClient, backendHealth };
}

let current: CloudServices | null = null;

// Makes the singletons from `settings`; the page calls it once, before it renders.
export function initCloud(settings: ServiceSettings): CloudServices {
  current = createCloudServices(settings);
  return current;
}

// The singletons; a page that never read its settings (unit tests) gets the defaults.
export function cloud(): CloudServices {
  return current ?? initCloud(DEFAULT_SETTINGS);
}

export const checkBackendHealth = (force = false) => cloud().backendHealth.check(force);
export const isBackendHealthy = () => cloud().backendHealth.isHealthy();
export const markBackendHealth = (healthy: boolean) => cloud().backendHealth.mark(healthy);

export const routingRecord = new RoutingRecord();

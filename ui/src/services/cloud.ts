import { createAccountRefresh } from './accountRefresh';
import { BackendHealth } from './backendHealth';
import { CloudClient } from './cloudClient';
import { settings } from './config';
import { RoutingRecord } from './routingRecord';
import { load } from './store';
import { createTokenRefresher } from './tokenRefresh';
import { createTokenStore, pageStorage } from './tokenStore';

// The page's cloud-side singletons, wired from the build's settings.

const pageFetch: typeof fetch = (input, init) => fetch(input, init);

export const tokenStore = createTokenStore(settings.clientApiKey, pageStorage());

export const refreshAccessToken = createTokenRefresher({
  openAuthStore: () => load('auth.json'),
  tokens: tokenStore,
  requestRefresh: createAccountRefresh({
    accountServiceUrl: settings.accountServiceUrl,
    clientApiKey: settings.clientApiKey,
    tokens: tokenStore,
    fetch: pageFetch,
  }),
  now: () => Date.now(),
});

export const cloudClient = new CloudClient({
  baseUrl: settings.backendUrl,
  clientApiKey: settings.clientApiKey,
  tokens: tokenStore,
  refreshAccessToken,
  fetch: pageFetch,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
});

export const backendHealth = new BackendHealth({
  baseUrl: settings.backendUrl,
  fetch: pageFetch,
  now: () => Date.now(),
});

export const checkBackendHealth = (force = false) => backendHealth.check(force);
export const isBackendHealthy = () => backendHealth.isHealthy();
export const markBackendHealth = (healthy: boolean) => backendHealth.mark(healthy);

export const routingRecord = new RoutingRecord();

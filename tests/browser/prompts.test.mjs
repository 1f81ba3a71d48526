// The prompt library sync, the developers' System Prompts tab and the translation switch in a
// real browser against the headless application and the fake services on 127.0.0.1.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startFakeServices } from './fake_services.mjs';
import { startHeadlessApp } from './headless_app.mjs';
import { until } from './session.mjs';
import { openSignedIn } from './sign_in.mjs';

const require = createRequire(join(process.env.MURNAVEL_SOURCE_DIR, 'ui', 'package.json'));
const { chromium } = require('playwright-core');
const binary = join(process.env.MURNAVEL_BINARY_DIR, 'murnavel');
const AUTH_KEYS = ['accessToken', 'refreshToken', 'user', 'expiresAt'];
const OVERRIDE = 'Answer only from the notes. Say "not in the notes" otherwise.';

let app;
let browser;
let services;

async function call(command, args = {}) {
  const response = await fetch(`${app.origin}/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${app.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const body = await response.json();
  if (response.status !== 200) throw new Error(`${command}: ${body}`);
  return body;
}

async function storeEntries(path) {
  await call('plugin:store|load', { path });
  return Object.fromEntries(await call('plugin:store|entries', { path }));
}

async function signOutEverywhere() {
  await call('plugin:store|load', { path: 'auth.json' });
  for (const key of AUTH_KEYS) await call('plugin:store|delete', { path: 'auth.json', key });
  await call('plugin:store|save', { path: 'auth.json' });
}

function prompt(name, attributes) {
  return { id: name, type: 'Prompt', attributes: { name, enabled: true, ...attributes } };
}

before(async () => {
  services = await startFakeServices();
  services.state.promptLibrary = [
    prompt('murnavel_rag_system', {
      persona: OVERRIDE,
      version: 3,
      updated_at: '2026-02-01T10:00:00.000Z',
    }),
    prompt('murnavel_rag_system__de', {
      persona: 'Antworte nur aus den Notizen.',
      version: 2,
      updated_at: '2026-01-15T10:00:00.000Z',
    }),
    prompt('murnavel_no_such_key', { persona: 'x', updated_at: '2026-03-01T00:00:00.000Z' }),
    prompt('murnavel_summary', {
      persona: 'disabled',
      enabled: false,
      updated_at: '2026-03-01T00:00:00.000Z',
    }),
  ];
  app = await startHeadlessApp(binary, { env: services.env });
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
});

after(async () => {
  await browser?.close();
  if (app) assert.equal((await app.stop()).code, 0);
  await services?.stop();
});

test('a sign-in stores the prompt library and the native lookups use it; a second changes nothing', async () => {
  assert.equal(await call('prompts_get_version'), null);
  const page = await openSignedIn(browser, app);
  const { cachedPrompts } = await until(async () => {
    const entries = await storeEntries('prompts-cache.json');
    return entries.cachedPrompts && entries;
  }, 'prompts-cache.json');
  assert.equal(cachedPrompts.cacheVersion, 2);
  assert.equal(cachedPrompts.latestVersion, '3');
  assert.equal(cachedPrompts.latestUpdatedAt, '2026-02-01T10:00:00.000Z');
  assert.deepEqual(cachedPrompts.prompts, {
    rag_system: { en: OVERRIDE, de: 'Antworte nur aus den Notizen.' },
  });
  await until(async () => (await call('prompts_get_version')) === '3', 'the native version');
  assert.equal(await call('rag_get_system_prompt'), OVERRIDE);

  const [list] = services.requestsTo('prompts', '/prompts');
  const query = new URL(list.path, 'http://x').searchParams;
  assert.equal(query.get('search'), 'murnavel_');
  assert.equal(query.get('records'), '250');
  assert.equal(query.get('status'), 'active');
  await page.close();

  // Signed in again with nothing newer in the library: the set is not written again.
  await signOutEverywhere();
  const lists = services.requestsTo('prompts', '/prompts').length;
  const again = await openSignedIn(browser, app);
  await until(
    () => services.requestsTo('prompts', '/prompts').length > lists,
    'a second library request',
  );
  await again.waitForTimeout(500);
  const { cachedPrompts: kept } = await storeEntries('prompts-cache.json');
  assert.equal(kept.fetchedAt, cachedPrompts.fetchedAt);
  assert.equal(await call('prompts_get_version'), '3');
  await again.close();
});

test('a developer saves and resets the system prompt while the backend is down', async () => {
  services.state.roleId = '2';
  services.state.backendDown = true;
  await signOutEverywhere();
  const page = await openSignedIn(browser, app);
  await page.goto(`${app.origin}/settings?tab=prompts`);
  await page.locator('[data-testid="settings-page"][data-tab="prompts"]').waitFor();
  const area = page.getByRole('textbox', { name: 'System Prompt' });
  await page.waitForFunction(
    (expected) => document.querySelector('#system-prompt-text')?.value === expected,
    OVERRIDE,
    { timeout: 20_000 },
  );
  const save = page.getByRole('button', { name: 'Save Changes' });
  assert.equal(await save.isDisabled(), true);

  const mine = 'Answer in one short paragraph.\n<b>not markup</b>';
  await area.fill(mine);
  await page.getByText('You have unsaved changes.', { exact: false }).waitFor();
  await save.click();
  await page.getByText('System prompt saved').waitFor({ timeout: 20_000 });
  assert.equal(await call('rag_get_system_prompt'), mine);
  assert.equal(await page.locator('main b').count(), 0);

  page.once('dialog', (dialog) => void dialog.accept());
  await page.getByRole('button', { name: 'Reset to Default' }).click();
  await page.getByText('Reset to default prompt').waitFor({ timeout: 20_000 });
  // The reset answers the built-in text; with the custom row gone the lookups take the prompt
  // service's override again.
  assert.equal(await area.inputValue(), await call('rag_reset_system_prompt'));
  assert.notEqual(await area.inputValue(), mine);
  assert.equal(await call('rag_get_system_prompt'), OVERRIDE);
  assert.ok(
    services.state.requests.some(
      (r) => r.service === 'backend' && r.path.includes('/rag/system-prompt'),
    ),
    'the backend was asked first',
  );
  services.state.backendDown = false;
  services.state.roleId = '1';
  await page.close();
});

// Resolves once the page's settings pull has found no cloud copy to apply, so a change made
// after it cannot be undone by the pull.
function pulledNothing(page) {
  return new Promise((resolve) => {
    const seen = (message) => {
      if (!message.text().includes('[SettingsSync] No cloud settings found')) return;
      page.off('console', seen);
      resolve();
    };
    page.on('console', seen);
  });
}

test('the translation switch round-trips through the native setting', async () => {
  await signOutEverywhere();
  services.state.profilePayload = null;
  const page = await openSignedIn(browser, app);
  let pulled = pulledNothing(page);
  await page.goto(`${app.origin}/settings?tab=general`);
  await pulled;
  const toggle = page.getByRole('switch', { name: 'Translate AI output to app language' });
  await toggle.waitFor();
  const initial = await call('get_translation_layer_enabled');
  await page.waitForFunction(
    (expected) =>
      document
        .querySelector('[data-testid="translation-switch"] [role="switch"]')
        ?.getAttribute('aria-checked') === expected,
    String(initial),
  );
  await toggle.click();
  await page.getByText(initial ? 'Translation disabled' : 'Translation enabled').waitFor();
  assert.equal(await call('get_translation_layer_enabled'), !initial);

  // The switch pushes the settings; with the pushed copy gone the next pull applies nothing.
  await until(() => services.state.profilePayload !== null, 'the settings push');
  services.state.profilePayload = null;
  pulled = pulledNothing(page);
  await page.reload();
  await pulled;
  await page
    .locator(`[data-testid="translation-switch"] [role="switch"][aria-checked="${!initial}"]`)
    .waitFor();
  await page.getByRole('switch', { name: 'Translate AI output to app language' }).click();
  await page.getByText(initial ? 'Translation enabled' : 'Translation disabled').waitFor();
  assert.equal(await call('get_translation_layer_enabled'), initial);
  await page.close();
});

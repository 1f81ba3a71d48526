// Settings sync against the fake account service: a restored session pulls the settings
// document held in the account's profile and applies it to the native settings and the page's language; a
// settings change is pushed back after its debounce, as a whole document from this device and
// without provider keys.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { useSession, until } from './session.mjs';
import { openSignedIn, signIn } from './sign_in.mjs';

const session = useSession();
const call = (...args) => session.call(...args);

const french = JSON.parse(
  readFileSync(join(process.env.MURNAVEL_SOURCE_DIR, 'ui/src/session/locales/fr.json'), 'utf8'),
);

const cloudDocument = {
  version: 1,
  lastSyncedAt: '2026-03-05T10:00:00Z',
  syncedFrom: { deviceId: 'other-device', appVersion: '0.0.1', platform: 'test' },
  settings: {
    llm: { provider: 'ollama', model: 'llama3.1:8b' },
    transcription: { provider: 'parakeet', model: 'parakeet-tdt-0.6b-v3-int8' },
    language: 'fr',
    country: 'DE',
    translateAiOutput: false,
    cleaning: { dictionary: ['  Murnavel ', 'murnavel', 'k8s -> Kubernetes', ''] },
  },
  customContent: {},
};

const profilePushes = () =>
  session.services.requestsTo('account').filter(
    (r) => r.method === 'PUT' && /^\/users\/[^/]+\/profile$/.test(r.path),
  );

test('a restored session applies the cloud settings, and a change is pushed back without keys', async () => {
  const page = await openSignedIn(session.browser, session.app);
  // The next session restores the sign-in and pulls the document another device stored.
  session.services.state.profilePayload = structuredClone(cloudDocument);
  await page.reload();
  await signIn(page);
  await until(async () => (await call('get_language_preference')) === 'fr', 'the language');
  await until(
    async () => (await call('api_get_model_config'))?.model === 'llama3.1:8b',
    'the summary model',
  );
  assert.equal((await call('api_get_model_config')).provider, 'ollama');
  // The document is applied one setting at a time; the country comes after the language.
  await until(async () => (await call('get_country')) === 'DE', 'the country');
  // The dictionary as the cleaning step keeps it: trimmed, one entry per word, no blanks.
  await until(
    async () => (await call('api_get_cleaning_config'))?.dictionary?.length === 2,
    'the dictionary',
  );
  assert.deepEqual((await call('api_get_cleaning_config')).dictionary, [
    'Murnavel',
    'k8s -> Kubernetes',
  ]);
  await page.waitForFunction(() => document.documentElement.lang === 'fr');
  // Pulled and applied: nothing was pushed over the newer cloud document.
  assert.equal(profilePushes().length, 0);

  // Turning the translation on is pushed after the debounce, as a whole document of this
  // device with no provider keys.
  await page.goto(`${session.app.origin}/settings?tab=general`);
  await page.getByRole('switch', { name: french['preferences.translateAiOutput'] }).click();
  await until(async () => (await call('get_translation_layer_enabled')) === true, 'the switch');
  await until(
    () => profilePushes().at(-1)?.body.profile.payload.settings.translateAiOutput === true,
    'the settings push',
  );
  for (const push of profilePushes()) {
    const pushed = push.body.profile.payload;
    assert.equal(pushed.version, 1);
    assert.equal(pushed.settings.language, 'fr');
    assert.equal(pushed.settings.llm.model, 'llama3.1:8b');
    assert.notEqual(pushed.syncedFrom.deviceId, 'other-device');
    assert.ok(Date.parse(pushed.lastSyncedAt) > Date.parse(cloudDocument.lastSyncedAt));
    assert.deepEqual(pushed.settings.apiKeys ?? {}, {});
  }
  // The account service keeps what was pushed last.
  assert.deepEqual(
    session.services.state.profilePayload,
    profilePushes().at(-1).body.profile.payload,
  );
  await page.close();
});

// The Parakeet model manager in a real browser against the headless application and a fake
// model host on 127.0.0.1 serving the fixture model: a delete frees the installed model, and a
// download with progress ends Available and chosen.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { PARAKEET_FILES, startParakeetHost } from './parakeet_host.mjs';
import { useSession } from './session.mjs';
import { signIn } from './sign_in.mjs';

const V3 = 'parakeet-tdt-0.6b-v3-int8';

let host;
const session = useSession({
  prepare: async () => {
    host = await startParakeetHost({ pauseMs: 150 });
    return { env: host.env };
  },
  cleanup: () => host?.stop(),
});
const call = (...args) => session.call(...args);

test('a Parakeet model is deleted, downloads again and becomes the chosen one', async () => {
  const page = await session.browser.newPage({ viewport: { width: 1300, height: 840 } });
  await page.goto(session.app.address);
  await signIn(page);
  await page.goto(`${session.app.origin}/settings?tab=transcription`);
  const card = page.locator(`[data-parakeet-model="${V3}"]`);
  await card.getByText('Lightning').waitFor();
  const order = await page
    .locator('[data-parakeet-model]')
    .evaluateAll((cards) => cards.map((c) => c.getAttribute('data-parakeet-model')));
  assert.equal(order[0], V3);

  // The harness installs the model so that the start-up check lets the page in.
  await card.getByText('Ready').waitFor();
  await card.hover();
  await card.getByRole('button', { name: 'Delete model to free up space' }).click();
  await card.getByRole('button', { name: 'Download' }).waitFor();
  const [gone] = (await call('parakeet_get_available_models')).filter((m) => m.name === V3);
  assert.equal(gone.status, 'Missing');
  assert.equal(await page.getByText('Using Lightning for transcription').count(), 0);

  await card.getByRole('button', { name: 'Download' }).click();
  await card.getByRole('progressbar').waitFor();
  await card.getByText('Ready').waitFor({ timeout: 30_000 });
  await page.getByText('Using Lightning for transcription').waitFor();
  assert.deepEqual([...host.served].sort(), [...PARAKEET_FILES].sort());
  const [row] = (await call('parakeet_get_available_models')).filter((m) => m.name === V3);
  assert.equal(row.status, 'Available');
  assert.equal(await card.getAttribute('aria-selected'), 'true');
  await page.close();
});

// The start-up check in a real browser against the headless application: a first launch with
// an empty models folder downloads the default Parakeet model from a fake model host on
// 127.0.0.1, shows its progress, and then opens the application.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { PARAKEET_MODEL } from './headless_app.mjs';
import { PARAKEET_FILES, startParakeetHost } from './parakeet_host.mjs';
import { useSession } from './session.mjs';
import { signIn } from './sign_in.mjs';

let host;
const session = useSession({
  prepare: async () => {
    // Slow halves, so that the check's progress is seen on the way.
    host = await startParakeetHost({ pauseMs: 400 });
    return { env: host.env, app: { parakeet: false } };
  },
  cleanup: () => host?.stop(),
});
const call = (...args) => session.call(...args);

test('a first launch downloads the speech model behind the check, then opens the application', async () => {
  const page = await session.browser.newPage({ viewport: { width: 1300, height: 840 } });
  await page.goto(session.app.address);
  const check = page.getByTestId('startup-check');
  await check.getByText('Setting up transcription engine...').waitFor();
  await check.getByRole('img', { name: 'Murnavel Logo' }).waitFor();
  await check.getByRole('progressbar').waitFor();
  // The application's screens wait behind the check.
  assert.equal(await page.getByTestId('sidebar').count(), 0);

  await check.waitFor({ state: 'detached', timeout: 60_000 });
  await signIn(page);
  await page.getByTestId('sidebar').waitFor();
  assert.deepEqual([...host.served].sort(), [...PARAKEET_FILES].sort());
  const [row] = (await call('parakeet_get_available_models')).filter((m) => m.name === PARAKEET_MODEL);
  assert.equal(row.status, 'Available');
  assert.equal(
    await page.evaluate(() => localStorage.getItem('murnavel-startup-check-in-progress')),
    null,
  );
  assert.equal(
    await page.evaluate(() => localStorage.getItem('murnavel-language-auto-setup-done')),
    'true',
  );
  await page.close();
});

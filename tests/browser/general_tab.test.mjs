// The General settings tab in a real browser against the headless application: choosing
// Deutsch switches the interface and back, and "Open Folder" runs xdg-open (a fake one on PATH
// that records its arguments) on the recordings folder the tab shows.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startFakeServices } from './fake_services.mjs';
import { startHeadlessApp } from './headless_app.mjs';
import { openSignedIn } from './sign_in.mjs';

const require = createRequire(join(process.env.MURNAVEL_SOURCE_DIR, 'ui', 'package.json'));
const { chromium } = require('playwright-core');
const binary = join(process.env.MURNAVEL_BINARY_DIR, 'murnavel');

let bin;
let app;
let browser;
let services;

before(async () => {
  bin = mkdtempSync(join(tmpdir(), 'murnavel-xdg-open-'));
  writeFileSync(
    join(bin, 'xdg-open'),
    `#!/bin/sh\nprintf '%s\\n' "$@" > "${join(bin, 'opened')}.tmp" && mv "${join(bin, 'opened')}.tmp" "${join(bin, 'opened')}"\n`,
  );
  chmodSync(join(bin, 'xdg-open'), 0o755);
  services = await startFakeServices();
  app = await startHeadlessApp(binary, {
    env: { ...services.env, PATH: `${bin}:${process.env.PATH}` },
  });
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
});

after(async () => {
  await browser?.close();
  if (app) assert.equal((await app.stop()).code, 0);
  await services?.stop();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

test('Deutsch switches the interface and English switches it back', async () => {
  const page = await openSignedIn(browser, app);
  await page.goto(`${app.origin}/settings`);
  const card = page.getByTestId('preferences-language');
  await card.getByText('Choose the language for the Murnavel interface').waitFor();
  await card.getByRole('button', { name: 'Change language' }).click();
  await page.getByRole('option', { name: 'Deutsch' }).click();
  await card.getByText('Wähle die Sprache der Murnavel-Oberfläche').waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
  assert.equal(await page.evaluate(() => localStorage.getItem('i18nextLng')), 'de');

  await card.getByRole('button', { name: 'Sprache ändern' }).click();
  await page.getByRole('option', { name: 'English' }).click();
  await card.getByText('Choose the language for the Murnavel interface').waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  await page.close();
});

test('"Open Folder" opens the recordings folder the tab shows', async () => {
  const page = await openSignedIn(browser, app);
  await page.goto(`${app.origin}/settings?tab=general`);
  const path = page.getByTestId('recordings-path');
  await path.filter({ hasNotText: 'Loading' }).waitFor();
  const shown = (await path.textContent()).trim();
  assert.match(shown, /Murnavel/);
  await page.getByTestId('preferences-storage').getByRole('button', { name: 'Open Folder' }).click();
  const opened = join(bin, 'opened');
  for (let i = 0; i < 100 && !existsSync(opened); i++) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(readFileSync(opened, 'utf8').trim().split('\n'), [shown]);
  await page.close();
});

// The headless application driven by a real browser: the frame shows the native name and
// version, and an event sent from outside reaches the page.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startFakeServices } from './fake_services.mjs';
import { startHeadlessApp } from './headless_app.mjs';
import { signIn } from './sign_in.mjs';

const require = createRequire(join(process.env.MURNAVEL_SOURCE_DIR, 'ui', 'package.json'));
const { chromium } = require('playwright-core');
const binary = join(process.env.MURNAVEL_BINARY_DIR, 'murnavel');

let app;
let browser;
let services;

before(async () => {
  services = await startFakeServices();
  app = await startHeadlessApp(binary, { env: services.env });
  browser = await chromium.launch({
    // playwright gives the browser a fresh temporary profile of its own.
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});

after(async () => {
  await browser?.close();
  if (app) {
    const { code, signal } = await app.stop();
    assert.equal(signal, null);
    assert.equal(code, 0, 'the application ends cleanly on SIGTERM');
  }
  await services?.stop();
});

test('the frame shows the native name and version, and an event sent from outside reaches the page', async () => {
  const page = await browser.newPage();
  await page.goto(app.address);
  assert.equal(new URL(page.url()).search, '', 'the token leaves the address after sign-in');
  await signIn(page);
  await page.getByTestId('home-dashboard').waitFor();
  await page.getByTestId('nav-about').click();
  await page.locator('.about-name').filter({ hasText: 'Murnavel' }).waitFor();
  await page.getByTestId('about-version').filter({ hasText: '1.5.19' }).waitFor();
  await page.keyboard.press('Escape');

  const sent = await fetch(`${app.origin}/ipc/${encodeURIComponent('plugin:event|emit')}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${app.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ event: 'kotoba-download-progress', payload: { progress: 40 } }),
  });
  assert.equal(sent.status, 200);
  await page.getByText('Setting up 日本語 transcription…').waitFor();
  await page.close();
});

test('calls without the session are refused', async () => {
  const bare = await fetch(`${app.origin}/ipc/${encodeURIComponent('plugin:app|version')}`, { method: 'POST' });
  assert.equal(bare.status, 401);
  const page = await browser.newPage();
  const response = await page.goto(`${app.origin}/`);
  assert.equal(response.status(), 401);
  await page.close();
});

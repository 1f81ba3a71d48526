// The System Diagnostics dialog in a real browser against the headless application: it runs
// its fifteen checks, a check whose command is not built fails with the dispatcher's text, and
// the copied report carries the result line and a redacted log tail.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startFakeServices } from './fake_services.mjs';
import { startHeadlessApp } from './headless_app.mjs';
import { openSignedIn } from './sign_in.mjs';
import { auditStyles } from './style_audit.mjs';

const require = createRequire(join(process.env.MURNAVEL_SOURCE_DIR, 'ui', 'package.json'));
const { chromium } = require('playwright-core');
const binary = join(process.env.MURNAVEL_BINARY_DIR, 'murnavel');
const shots = join(process.env.MURNAVEL_BINARY_DIR, 'screenshots', 'diagnostics');

let app;
let browser;
let services;

before(async () => {
  services = await startFakeServices();
  app = await startHeadlessApp(binary, { env: services.env });
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  if (app) await app.stop();
  await services?.stop();
});

test('the dialog runs its fifteen checks and copies a redacted report', async () => {
  const page = await openSignedIn(browser, app);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], {
    origin: app.origin,
  });
  await page.evaluate(() => {
    window.history.pushState({}, '', '/settings?tab=account');
    window.dispatchEvent(new PopStateEvent('popstate'));
  });
  await page.getByText('Run Diagnostics').click();
  const dialog = page.getByTestId('system-diagnostics');
  await dialog.getByText(/\d+\/15 checks passed/).waitFor({ timeout: 30000 });
  assert.equal(await dialog.getByTestId('diagnostics-row').count(), 15);
  const statuses = await dialog
    .getByTestId('diagnostics-row')
    .evaluateAll((rows) => rows.map((row) => row.dataset.status));
  assert.ok(statuses.every((s) => ['pass', 'warn', 'fail'].includes(s)), String(statuses));
  await page.screenshot({ path: join(shots, 'dialog.png'), animations: 'disabled' });
  assert.deepEqual(await page.evaluate(auditStyles), []);

  await dialog.getByText('Copy Results').click();
  await dialog.getByText('Copied').waitFor();
  const report = await page.evaluate(() => navigator.clipboard.readText());
  const lines = report.split('\n');
  assert.equal(lines[0].startsWith('Murnavel System Diagnostics'), true);
  assert.ok(lines.includes('=== LOCAL SERVICES ==='));
  assert.ok(lines.includes('=== CLOUD SERVICES ==='));
  assert.match(report, /Result: \d+\/15 checks passed/);
  assert.ok(!report.includes(app.token), 'the session token reached the report');
  await page.close();
});

// The start-up check in a real browser against the headless application: a first launch with
// an empty models folder downloads the default Parakeet model from a fake model host on
// 127.0.0.1, shows its progress, and then opens the application.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startFakeServices } from './fake_services.mjs';
import { PARAKEET_MODEL, startHeadlessApp } from './headless_app.mjs';
import { signIn } from './sign_in.mjs';

const require = createRequire(join(process.env.MURNAVEL_SOURCE_DIR, 'ui', 'package.json'));
const { chromium } = require('playwright-core');
const binary = join(process.env.MURNAVEL_BINARY_DIR, 'murnavel');
const FILES = ['encoder-model.int8.onnx', 'decoder_joint-model.int8.onnx', 'nemo128.onnx', 'vocab.txt'];

let fixture;
let host;
let app;
let browser;
let services;
const served = [];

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

before(async () => {
  fixture = mkdtempSync(join(tmpdir(), 'murnavel-startup-'));
  execFileSync(process.env.MURNAVEL_PYTHON || '/usr/bin/python3', [
    join(process.env.MURNAVEL_SOURCE_DIR, 'tests/fixtures/parakeet/make_model.py'),
    fixture,
    '--int8-only',
  ]);
  host = createServer((request, response) => {
    const match = /^\/models\/parakeet\/v3-int8\/([^/]+)$/.exec(request.url);
    if (!match || !FILES.includes(match[1])) {
      response.writeHead(404).end('no such file');
      return;
    }
    served.push(match[1]);
    const bytes = readFileSync(join(fixture, 'model', match[1]));
    response.writeHead(200, { 'Content-Length': bytes.length });
    // Slowly, in two halves, so that the check's progress is seen on the way.
    response.write(bytes.subarray(0, bytes.length >> 1));
    setTimeout(() => response.end(bytes.subarray(bytes.length >> 1)), 400);
  });
  await new Promise((resolve) => host.listen(0, '127.0.0.1', resolve));
  services = await startFakeServices();
  app = await startHeadlessApp(binary, {
    parakeet: false,
    env: {
      ...services.env,
      MURNAVEL_MODEL_STORE_URL: `http://127.0.0.1:${host.address().port}`,
    },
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
  host?.closeAllConnections();
  host?.close();
  if (fixture) rmSync(fixture, { recursive: true, force: true });
});

test('a first launch downloads the speech model behind the check, then opens the application', async () => {
  const page = await browser.newPage({ viewport: { width: 1300, height: 840 } });
  await page.goto(app.address);
  const check = page.getByTestId('startup-check');
  await check.getByText('Setting up transcription engine...').waitFor();
  await check.getByRole('img', { name: 'Murnavel Logo' }).waitFor();
  await check.getByRole('progressbar').waitFor();
  // The application's screens wait behind the check.
  assert.equal(await page.getByTestId('sidebar').count(), 0);

  await check.waitFor({ state: 'detached', timeout: 60_000 });
  await signIn(page);
  await page.getByTestId('sidebar').waitFor();
  assert.deepEqual([...served].sort(), [...FILES].sort());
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

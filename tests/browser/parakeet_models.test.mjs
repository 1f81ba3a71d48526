// The Parakeet model manager in a real browser against the headless application and a fake
// model host on 127.0.0.1 serving the fixture model: a delete frees the installed model, and a
// download with progress ends Available and chosen.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startFakeServices } from './fake_services.mjs';
import { startHeadlessApp } from './headless_app.mjs';
import { signIn } from './sign_in.mjs';

const require = createRequire(join(process.env.MURNAVEL_SOURCE_DIR, 'ui', 'package.json'));
const { chromium } = require('playwright-core');
const binary = join(process.env.MURNAVEL_BINARY_DIR, 'murnavel');
const V3 = 'parakeet-tdt-0.6b-v3-int8';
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
  fixture = mkdtempSync(join(tmpdir(), 'murnavel-parakeet-'));
  // Debian's Python, which carries onnx and numpy.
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
    // In two halves, so that progress is seen on the way.
    response.write(bytes.subarray(0, bytes.length >> 1));
    setTimeout(() => response.end(bytes.subarray(bytes.length >> 1)), 150);
  });
  await new Promise((resolve) => host.listen(0, '127.0.0.1', resolve));
  services = await startFakeServices();
  app = await startHeadlessApp(binary, {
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

test('a Parakeet model is deleted, downloads again and becomes the chosen one', async () => {
  const page = await browser.newPage({ viewport: { width: 1300, height: 840 } });
  await page.goto(app.address);
  await signIn(page);
  await page.goto(`${app.origin}/settings?tab=transcription`);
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
  assert.deepEqual([...served].sort(), [...FILES].sort());
  const [row] = (await call('parakeet_get_available_models')).filter((m) => m.name === V3);
  assert.equal(row.status, 'Available');
  assert.equal(await card.getAttribute('aria-selected'), 'true');
  await page.close();
});

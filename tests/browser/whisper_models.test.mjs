// The Whisper model manager in a real browser against the headless application and a fake
// model host on 127.0.0.1: the list, a verified download with progress, a cancel that leaves
// nothing behind, and a delete.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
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

const MB = 1024 * 1024;
// Files as large as the catalogue expects, starting with a ggml magic.
function modelBytes(megabytes) {
  const bytes = Buffer.alloc(megabytes * MB);
  bytes.write('lmgg', 0, 'latin1');
  return bytes;
}
const files = {
  'ggml-tiny.bin': { bytes: modelBytes(75), chunk: 5 * MB, pauseMs: 60 },
  'ggml-base.bin': { bytes: modelBytes(142), chunk: MB, pauseMs: 200 },
};

let host;
let hostUrl;
let home;
let app;
let browser;
let services;

function serveModel(request, response) {
  const name = request.url.replace('/models/whisper/', '');
  const file = files[name];
  if (!file) {
    response.writeHead(404).end('no such model');
    return;
  }
  response.writeHead(200, { 'Content-Length': file.bytes.length });
  let at = 0;
  const next = () => {
    if (response.destroyed) return;
    if (at >= file.bytes.length) {
      response.end();
      return;
    }
    response.write(file.bytes.subarray(at, at + file.chunk));
    at += file.chunk;
    setTimeout(next, file.pauseMs);
  };
  next();
}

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

async function statusOf(name) {
  const rows = await call('whisper_get_available_models');
  return rows.find((row) => row.name === name).status;
}

const modelsDir = () => join(home, 'data', 'app.murnavel.desktop', 'models');

before(async () => {
  host = createServer(serveModel);
  await new Promise((resolve) => host.listen(0, '127.0.0.1', resolve));
  hostUrl = `http://127.0.0.1:${host.address().port}`;
  const digest = createHash('sha256').update(files['ggml-tiny.bin'].bytes).digest('hex');
  home = mkdtempSync(join(tmpdir(), 'murnavel-browser-'));
  services = await startFakeServices();
  app = await startHeadlessApp(binary, {
    home,
    env: {
      ...services.env,
      MURNAVEL_MODEL_STORE_URL: hostUrl,
      MURNAVEL_WHISPER_SHA256: `tiny=${digest}`,
    },
  });
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
});

after(async () => {
  await browser?.close();
  if (app) {
    const { code } = await app.stop();
    assert.equal(code, 0);
  }
  await services?.stop();
  host?.closeAllConnections();
  host?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('the manager lists, downloads, cancels and deletes models', async () => {
  const page = await browser.newPage();
  await page.goto(app.address);
  await signIn(page);
  await page.evaluate(() => {
    window.history.pushState({}, '', '/settings?tab=transcription');
    window.dispatchEvent(new PopStateEvent('popstate'));
  });
  const row = (name) => page.locator(`[data-model="${name}"]`);
  await row('base').waitFor();
  const order = await page.locator('[data-model]').evaluateAll((rows) =>
    rows.slice(0, 3).map((r) => r.getAttribute('data-model')),
  );
  assert.deepEqual(order, ['base', 'small', 'large-v3-turbo']);

  // A verified download, with progress on the way.
  await page.getByText('Advanced models').click();
  await row('tiny').getByRole('button', { name: 'Download' }).click();
  await row('tiny').getByRole('progressbar').waitFor();
  await row('tiny').getByText('Ready').waitFor({ timeout: 30000 });
  assert.equal(await statusOf('tiny'), 'Available');
  assert.equal(existsSync(join(modelsDir(), 'ggml-tiny.bin')), true);

  // A cancel mid-stream leaves neither the file nor its part.
  await row('base').getByRole('button', { name: 'Download' }).click();
  await row('base').getByRole('progressbar').waitFor();
  await row('base').getByRole('button', { name: 'Cancel' }).click();
  await row('base').getByRole('button', { name: 'Download' }).waitFor();
  assert.equal(await statusOf('base'), 'Missing');
  assert.equal(existsSync(join(modelsDir(), 'ggml-base.bin.part')), false);
  assert.equal(existsSync(join(modelsDir(), 'ggml-base.bin')), false);

  // Delete is offered on hover for a downloaded model.
  await row('tiny').hover();
  await row('tiny').getByRole('button', { name: 'Delete' }).click();
  await row('tiny').getByRole('button', { name: 'Download' }).waitFor();
  assert.equal(await statusOf('tiny'), 'Missing');
  await page.close();
});

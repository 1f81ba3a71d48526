// What most browser tests set up: the fake services, one headless application using them and
// a headless Chromium, started before the file's tests and stopped after them; the native
// commands called as the page calls them; and waiting for a condition.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before } from 'node:test';

import { startFakeServices } from './fake_services.mjs';
import { startHeadlessApp } from './headless_app.mjs';

const require = createRequire(join(process.env.MURNAVEL_SOURCE_DIR, 'ui', 'package.json'));
const { chromium } = require('playwright-core');
const binary = join(process.env.MURNAVEL_BINARY_DIR, 'murnavel');

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
}

// Registers the file's before and after hooks. `prepare` runs first (a fake host of the
// test's own) and may answer `{ env, app }`: more environment for the application and options
// for startHeadlessApp. `cleanup` runs after everything is stopped. The returned object holds
// `services`, `app` and `browser` once the hooks ran.
export function useSession({ prepare, cleanup } = {}) {
  const session = {
    services: null,
    app: null,
    browser: null,
    // A native command through the application's IPC route; its answer, or a thrown error
    // with the rejection text.
    async call(command, args = {}) {
      const response = await fetch(`${session.app.origin}/ipc/${encodeURIComponent(command)}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${session.app.token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      const text = await response.text();
      if (response.status !== 200) throw new Error(`${command}: ${text}`);
      return JSON.parse(text);
    },
  };
  before(async () => {
    const extra = (await prepare?.()) ?? {};
    session.services = await startFakeServices();
    session.app = await startHeadlessApp(binary, {
      ...extra.app,
      env: { ...session.services.env, ...extra.env },
    });
    session.browser = await launchBrowser();
  });
  after(async () => {
    await session.browser?.close();
    if (session.app) assert.equal((await session.app.stop()).code, 0);
    await session.services?.stop();
    await cleanup?.();
  });
  return session;
}

// Polls `check` until it answers something truthy, which is returned; fails the test after
// `seconds` (by default Playwright's own wait, as the suite runs beside other heavy tests).
// `what` names the wait, or is a function giving that text when the wait fails.
export async function until(check, what, seconds = 30) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) {
      assert.fail(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Meeting sync against the fake backend: a sign-in pulls every page behind the stored cursor
// into the local database, and a connection dropped on the second page loses nothing: the
// cursor stays at the first page's time and the next session completes the pull. A conflict
// keeps the newer side.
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

async function call(command, args = {}) {
  const response = await fetch(`${app.origin}/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${app.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  if (response.status !== 200) throw new Error(`${command}: ${text}`);
  return JSON.parse(text);
}

async function cursor() {
  await call('plugin:store|load', { path: 'cloud-sync.json' });
  return call('plugin:store|get', { path: 'cloud-sync.json', key: 'lastMeetingSyncAt' });
}

const pulled = (id, title) => ({
  meetings: [
    {
      id,
      title,
      is_private: false,
      created_at: '2026-03-01T10:00:00Z',
      updated_at: '2026-03-01T10:00:00Z',
    },
  ],
  transcripts: [
    { id: `${id}-s1`, meeting_id: id, transcript: `${title} notes.`, timestamp: '10:00' },
  ],
});

const pullRequests = () =>
  services.state.requests.filter((r) => r.service === 'backend' && /\/sync\/pull$/.test(r.path));

async function until(check, what) {
  for (let i = 0; i < 100; i++) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

before(async () => {
  services = await startFakeServices();
  app = await startHeadlessApp(binary, { env: services.env });
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
});

after(async () => {
  await browser?.close();
  if (app) assert.equal((await app.stop()).code, 0);
  await services?.stop();
});

test('a pull of two pages lands whole, and a page dropped mid-way is fetched again', async () => {
  const store = services.backend;
  store.pullPages = [
    { ...pulled('cloud-1', 'Roadmap'), has_more: true, server_time: '2026-03-02T09:00:00Z' },
    {
      ...pulled('cloud-2', 'Hiring plan'),
      has_more: true,
      server_time: '2026-03-02T09:10:00Z',
      drop: true,
    },
    { ...pulled('cloud-3', 'Offsite'), has_more: false, server_time: '2026-03-02T09:20:00Z' },
  ];
  const page = await browser.newPage({ viewport: { width: 1300, height: 840 } });
  await page.goto(app.address);
  await signIn(page);
  await until(async () => pullRequests().length >= 2, 'two pull requests');
  await until(
    async () => (await call('api_get_meetings')).some((m) => m.id === 'cloud-1'),
    'the first page in the database',
  );
  assert.ok(!(await call('api_get_meetings')).some((m) => m.id === 'cloud-2'));
  await until(async () => (await cursor()) === '2026-03-02T09:00:00Z', 'the first page’s cursor');
  assert.equal(pullRequests()[0].body.since, '2000-01-01T00:00:00Z');

  // The next session asks from the kept cursor and completes. On the way, a pulled note older
  // than the local edit loses, and a pulled title newer than the stored one wins.
  delete store.pullPages[1].drop;
  await call('api_save_user_notes', {
    meetingId: 'cloud-1',
    contentJson: [{ type: 'paragraph', content: [{ type: 'text', text: 'local edit' }] }],
  });
  store.pullPages[1].user_notes = [
    {
      id: 'cloud-1-notes',
      meeting_id: 'cloud-1',
      content_json: [{ type: 'paragraph', content: [{ type: 'text', text: 'stale copy' }] }],
      updated_at: '2026-03-01T11:00:00Z',
    },
  ];
  store.pullPages[2].meetings.push({
    id: 'cloud-1',
    title: 'Roadmap v2',
    is_private: false,
    created_at: '2026-03-01T10:00:00Z',
    updated_at: '2026-03-02T09:15:00Z',
  });
  const before = pullRequests().length;
  await page.reload();
  await until(
    async () =>
      pullRequests().some((r, i) => i >= before && r.body.since === '2026-03-02T09:10:00Z'),
    'the second session’s pulls',
  );
  assert.equal(pullRequests()[before].body.since, '2026-03-02T09:00:00Z');
  assert.equal(pullRequests().at(-1).body.since, '2026-03-02T09:10:00Z');
  await until(async () => {
    const ids = (await call('api_get_meetings')).map((m) => m.id);
    return ['cloud-1', 'cloud-2', 'cloud-3'].every((id) => ids.includes(id));
  }, 'all three meetings');
  await until(async () => (await cursor()) === '2026-03-02T09:20:00Z', 'the final cursor');
  const detail = await call('api_get_meeting', { meetingId: 'cloud-3' });
  assert.equal(detail.transcripts[0].text, 'Offsite notes.');
  assert.equal((await call('api_get_meeting', { meetingId: 'cloud-1' })).title, 'Roadmap v2');
  const notes = await call('api_get_user_notes', { meetingId: 'cloud-1' });
  assert.match(JSON.stringify(notes.content_json), /local edit/);
  await page.close();
});

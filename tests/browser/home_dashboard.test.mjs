// The home page in a real browser against the headless application: statistics of meetings
// seeded in its database, a feed from a fake dashboard proxy on 127.0.0.1 whose markup stays
// inert, and renaming and deleting a meeting.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startFakeServices } from './fake_services.mjs';
import { startHeadlessApp } from './headless_app.mjs';
import { until } from './session.mjs';
import { openSignedIn } from './sign_in.mjs';

const require = createRequire(join(process.env.MURNAVEL_SOURCE_DIR, 'ui', 'package.json'));
const { chromium } = require('playwright-core');
const binary = join(process.env.MURNAVEL_BINARY_DIR, 'murnavel');

const FEED = {
  '/github/releases': [
    {
      id: 1,
      tag_name: 'release-1.4.0-rc.2',
      name: '1.4.0-rc.2',
      body: 'Faster **start**\n\n<script>window.__feedRan = true</script>\n[click](javascript:window.__feedRan=true)',
      html_url: 'https://example.invalid/r/1',
      published_at: '2026-03-01T10:00:00Z',
    },
  ],
  '/github/milestones': [],
  '/github/issues': [
    {
      id: 7,
      number: 7,
      title: 'Crash on <b>start</b>',
      body: 'It crashes.',
      state: 'open',
      labels: [],
      created_at: '2026-03-01T10:00:00Z',
      html_url: 'https://example.invalid/i/7',
    },
  ],
};

let home;
let proxy;
let app;
let browser;
let services;

async function call(command, args = {}, target = app) {
  const response = await fetch(`${target.origin}/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${target.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const body = await response.json();
  if (response.status !== 200) throw new Error(`${command}: ${body}`);
  return body;
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'murnavel-home-'));
  // A first start creates the database; two meetings go in while the application is down.
  const first = await startHeadlessApp(binary, { home });
  const file = join(await call('get_database_directory', {}, first), 'meeting_minutes.sqlite');
  await until(
    async () => Array.isArray(await call('api_get_meetings', {}, first).catch(() => null)),
    'the database',
  );
  await first.stop();
  const now = new Date().toISOString().replace('Z', '+00:00');
  execFileSync(process.env.MURNAVEL_PYTHON || '/usr/bin/python3', [
    '-c',
    `import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for id, title in (("m-1", "Budget review"), ("m-2", "Weekly standup")):
    db.execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", (id, title, sys.argv[2], sys.argv[2]))
db.commit()`,
    file,
    now,
  ]);
  proxy = createServer((request, response) => {
    const url = new URL(request.url, 'http://x');
    if (!(url.pathname in FEED)) return response.writeHead(404).end('[]');
    const state = url.searchParams.get('state');
    const body = FEED[url.pathname].filter((entry) => !state || entry.state === state);
    response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(body));
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  services = await startFakeServices();
  app = await startHeadlessApp(binary, {
    home,
    env: { ...services.env, MURNAVEL_PROXY_URL: `http://127.0.0.1:${proxy.address().port}` },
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
  proxy?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('the dashboard shows the statistics and a feed whose markup stays text', async () => {
  const page = await openSignedIn(browser, app);
  await page.getByTestId('home-dashboard').waitFor();
  await page.locator('[data-stat="total"]').filter({ hasText: '2' }).waitFor();
  await page.getByTestId('recent-meetings').getByText('Budget review').waitFor();

  const news = page.getByTestId('whats-new');
  await news.getByText('1.4.0-rc.2', { exact: true }).waitFor();
  await news.getByText('1.4.0', { exact: true }).waitFor();
  await news.getByText('<script>window.__feedRan = true</script>', { exact: false }).waitFor();
  assert.equal(await page.evaluate(() => window.__feedRan), undefined);
  assert.equal(await page.locator('a[href^="javascript:"]').count(), 0);
  assert.equal(await news.locator('strong').filter({ hasText: 'start' }).count(), 1);
  assert.equal(await news.getByText('click', { exact: true }).getAttribute('href'), '');
  await page.getByTestId('known-issues').getByText('Active (1)').waitFor();
  await page.getByTestId('known-issues').getByText('Crash on <b>start</b>').waitFor();
  await page.close();
});

test('a meeting is renamed and deleted from the folders card', async () => {
  const page = await openSignedIn(browser, app);
  const card = page.getByTestId('folders-and-meetings');
  const row = card.locator('[data-meeting="m-2"]');
  await row.waitFor();
  await row.getByRole('button', { name: 'Meeting actions: Weekly standup' }).click();
  await page.getByRole('menuitem', { name: 'Rename' }).click();
  const dialog = page.getByTestId('rename-dialog');
  await dialog.getByLabel('Note Title').fill('Team sync');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await card.locator('[data-meeting="m-2"]').getByText('Team sync').waitFor();
  const renamed = await call('api_get_meeting', { meetingId: 'm-2' });
  assert.equal(renamed.title, 'Team sync');

  await row.getByRole('button', { name: 'Meeting actions: Team sync' }).click();
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  await page.getByTestId('delete-meeting-dialog').getByRole('button', { name: 'Delete' }).click();
  await card.locator('[data-meeting="m-2"]').waitFor({ state: 'detached' });
  const left = await call('api_get_meetings');
  assert.deepEqual(
    left.map((meeting) => meeting.id),
    ['m-1'],
  );
  await page.close();
});

test('a folder is refused with a blank name, then created, renamed and deleted', async () => {
  const page = await openSignedIn(browser, app);
  const card = page.getByTestId('folders-and-meetings');
  await card.getByRole('button', { name: 'New Folder' }).click();
  const create = page.getByTestId('folder-dialog');
  await create.getByLabel('Folder Name').fill('   ');
  await create.getByRole('button', { name: 'Create' }).click();
  await page.getByText("Folder name can't be empty").waitFor();
  assert.deepEqual(await call('api_get_folders'), []);

  await create.getByLabel('Folder Name').fill(' Work ');
  await create.getByRole('radio', { name: 'Blue' }).click();
  await create.getByRole('button', { name: 'Create' }).click();
  await create.waitFor({ state: 'detached' });
  await card.locator('.dashboard-folder-name').filter({ hasText: 'Work' }).waitFor();
  const [folder] = await call('api_get_folders');
  assert.equal(folder.name, 'Work');
  assert.equal(folder.color, 'blue');

  // A meeting filed in the folder counts on its row and leaves the unfiled list, without the
  // folder being opened.
  await call('api_move_meeting_to_folder', { meetingId: 'm-1', folderId: folder.id });
  await page.reload();
  const work = card.locator(`[data-folder="${folder.id}"]`);
  await work.locator('.dashboard-chip').filter({ hasText: '1' }).waitFor();
  await card.locator('[data-meeting="m-1"]').waitFor({ state: 'detached' });
  await work.getByRole('button', { name: /Work/ }).first().click();
  await work.locator('[data-meeting="m-1"]').waitFor();
  await call('api_move_meeting_to_folder', { meetingId: 'm-1', folderId: null });
  await page.reload();
  await card.locator('[data-meeting="m-1"]').waitFor();
  // The row's folder control files the meeting; the folder's count follows without a reload.
  await card.locator('[data-meeting="m-1"]').getByTestId('folder-picker').click();
  await page.getByRole('menuitemradio', { name: 'Work' }).click();
  await work.locator('.dashboard-chip').filter({ hasText: '1' }).waitFor();
  await card.locator('[data-meeting="m-1"]').waitFor({ state: 'detached' });
  assert.equal((await call('api_get_folders'))[0].meetingCount, 1);

  await card.getByRole('button', { name: 'Edit Folder: Work' }).click();
  const edit = page.getByTestId('folder-dialog');
  await edit.getByLabel('Folder Name').fill('Clients');
  await edit.getByRole('button', { name: 'Save' }).click();
  await card.locator('.dashboard-folder-name').filter({ hasText: 'Clients' }).waitFor();

  await card.getByRole('button', { name: 'Delete: Clients' }).click();
  await page.getByTestId('delete-folder-dialog').getByRole('button', { name: 'Delete' }).click();
  await card.locator('.dashboard-folder-name').waitFor({ state: 'detached' });
  assert.deepEqual(await call('api_get_folders'), []);
  await page.close();
});

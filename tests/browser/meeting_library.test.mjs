// The meeting library in a real browser against the headless application and the fake
// backend: the sidebar's list, search with its badge, rename, delete, folders (create, file a
// meeting, delete), and the meeting page's transcript and notepad (autosave on a controlled
// clock, flush when the user opens another meeting). Private meetings never reach the backend.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startFakeServices } from './fake_services.mjs';
import { startHeadlessApp } from './headless_app.mjs';
import { until } from './session.mjs';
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
    headers: {
      Authorization: `Bearer ${app.token}`,
      'Content-Type': 'application/json',
    },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  if (response.status !== 200) throw new Error(`${command}: ${text}`);
  return JSON.parse(text);
}

const recent = (minutesAgo) => new Date(Date.now() - minutesAgo * 60_000).toISOString();

// Three private meetings; only the second's transcript mentions the quarterly report.
const SEED = {
  meetings: [
    {
      id: 'meet-a',
      title: 'Budget review',
      created_at: recent(300),
      updated_at: recent(300),
    },
    {
      id: 'meet-b',
      title: 'Team standup',
      created_at: recent(200),
      updated_at: recent(200),
    },
    {
      id: 'meet-c',
      title: 'Old retro',
      created_at: recent(100),
      updated_at: recent(100),
    },
  ],
  transcripts: [
    {
      id: 'seg-a1',
      meeting_id: 'meet-a',
      transcript: 'We went over the budget.',
      timestamp: '09:00',
      audio_start_time: 0,
      audio_end_time: 4,
      speaker_label: 'SPEAKER_00',
    },
    {
      id: 'seg-b1',
      meeting_id: 'meet-b',
      transcript: 'um, so so so we we agreed',
      timestamp: '10:00',
      audio_start_time: 4503.7,
      audio_end_time: 4506,
      speaker_label: 'SPEAKER_01',
    },
    {
      id: 'seg-b2',
      meeting_id: 'meet-b',
      transcript: 'The quarterly report goes out Friday.',
      timestamp: '10:01',
      audio_start_time: 4506,
      audio_end_time: 4510,
      speaker_label: 'SPEAKER_01',
    },
  ],
};

before(async () => {
  services = await startFakeServices();
  app = await startHeadlessApp(binary, { env: services.env });
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  await call('cloud_sync_import', { data: SEED });
});

after(async () => {
  await browser?.close();
  if (app) assert.equal((await app.stop()).code, 0);
  await services?.stop();
});

async function openPage({ clock } = {}) {
  const page = await browser.newPage({
    viewport: { width: 1300, height: 840 },
  });
  if (clock) await page.clock.install({ time: Date.now() });
  await page.goto(app.address);
  await signIn(page);
  await page.getByTestId('sidebar-toggle').click();
  await page.getByTestId('meeting-list').waitFor();
  return page;
}

const row = (page, title) => page.getByTestId('meeting-row').filter({ hasText: title });

test('the sidebar searches, renames, files and deletes meetings', async () => {
  const page = await openPage();
  for (const title of ['Budget review', 'Team standup', 'Old retro'])
    await row(page, title).waitFor();

  // A transcript hit keeps a meeting whose title lacks the text, with its badge.
  await page.getByTestId('meeting-search').fill('quarterly');
  await page.getByTestId('match-badge').filter({ hasText: '1 match' }).waitFor();
  assert.equal(await page.getByTestId('meeting-row').count(), 1);
  await row(page, 'Team standup').waitFor();
  await page.getByTestId('meeting-search').fill('');
  await row(page, 'Old retro').waitFor();

  // Rename: blank refused, then saved.
  await row(page, 'Budget review').getByTestId('row-menu').click();
  await page.getByRole('menu').getByText('Rename').click();
  const field = page.getByTestId('rename-field');
  await field.fill('   ');
  await page.getByTestId('rename-save').click();
  await page.getByText('Your note needs a title!').waitFor();
  await field.fill('Budget review Q3');
  await page.getByTestId('rename-save').click();
  await row(page, 'Budget review Q3').waitFor();
  assert.equal((await call('api_get_meeting', { meetingId: 'meet-a' })).title, 'Budget review Q3');

  // A new folder opens at once, empty; a meeting filed through its picker shows in it.
  await page.getByTestId('new-folder').click();
  await page.getByTestId('folder-name').fill('Projects');
  await page.getByTestId('folder-submit').click();
  const folder = page.getByTestId('folder-row').filter({ hasText: 'Projects' });
  await folder.getByText('No notes in this folder').waitFor();
  await row(page, 'Team standup').getByTestId('folder-picker').click();
  await page.getByRole('menuitemradio', { name: 'Projects' }).click();
  await folder.getByRole('button', { name: 'Team standup' }).waitFor();
  const folders = await call('api_get_folders');
  assert.deepEqual(
    folders.map((f) => f.name),
    ['Projects'],
  );
  const filed = await call('api_get_folder_meetings', {
    folderId: folders[0].id,
  });
  assert.deepEqual(
    filed.map((m) => m.id),
    ['meet-b'],
  );

  // Deleting the folder leaves its meeting unfiled.
  await folder.getByTestId('delete-folder').click();
  await page.getByTestId('delete-folder-confirm').click();
  await folder.waitFor({ state: 'detached' });
  await row(page, 'Team standup').waitFor();
  assert.deepEqual(await call('api_get_folders'), []);

  // Delete with confirmation.
  await row(page, 'Old retro').getByTestId('row-menu').click();
  await page.getByRole('menu').getByText('Delete').click();
  await page.getByTestId('delete-confirm').click();
  await row(page, 'Old retro').waitFor({ state: 'detached' });
  assert.ok(!(await call('api_get_meetings')).some((m) => m.id === 'meet-c'));

  // Nothing of these private meetings reached the backend (the typed search text does).
  const sent = JSON.stringify(services.requestsTo('backend').map((r) => [r.path, r.body]));
  for (const secret of [
    'meet-a',
    'meet-b',
    'meet-c',
    'Budget review',
    'Team standup',
    'report goes out',
  ])
    assert.ok(!sent.includes(secret), `${secret} reached the backend`);
  await page.close();
});

test('the meeting page shows the transcript and saves notes by autosave and on leaving', async () => {
  const page = await openPage({ clock: true });
  await row(page, 'Team standup').getByRole('button', { name: 'Team standup' }).click();
  const details = page.getByTestId('meeting-details');
  await details.waitFor();
  await page.getByTestId('meeting-title').filter({ hasText: 'Team standup' }).waitFor();
  const rows = page.getByTestId('transcript-row');
  await rows.first().waitFor();
  assert.deepEqual(await rows.allTextContents(), [
    '[75:03]so we agreed',
    '[75:06]The quarterly report goes out Friday.',
  ]);
  assert.deepEqual(await page.getByTestId('speaker-header').allTextContents(), ['Speaker 1']);

  // Autosave 4 s after the last keystroke.
  await page.getByRole('tab', { name: 'Your Notepad' }).click();
  const editor = page.getByTestId('notepad-editor').locator('[contenteditable="true"]');
  await editor.click();
  await page.keyboard.type('Send the report');
  await page.clock.runFor(3000);
  assert.equal((await call('api_get_user_notes', { meetingId: 'meet-b' })).exists, false);
  await page.clock.runFor(1500);
  await page.waitForFunction(async () => true);
  let notes = await until(async () => {
    const stored = await call('api_get_user_notes', { meetingId: 'meet-b' });
    return stored.exists && stored;
  }, 'the autosaved notes');
  assert.match(JSON.stringify(notes.content_json), /Send the report/);

  // Typing, then opening another meeting at once, still saves the first meeting's notes.
  await editor.click();
  await page.keyboard.type(' by Friday');
  await row(page, 'Budget review Q3').getByRole('button', { name: 'Budget review Q3' }).click();
  await page.getByTestId('meeting-title').filter({ hasText: 'Budget review Q3' }).waitFor();
  notes = await call('api_get_user_notes', { meetingId: 'meet-b' });
  assert.match(JSON.stringify(notes.content_json), /Send the report by Friday/);
  await page.close();
});

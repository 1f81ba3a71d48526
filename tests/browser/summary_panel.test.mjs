// The summary panel of the meeting page in a real browser against the headless application and
// an OpenAI-style chat peer on 127.0.0.1: a private meeting's notes are generated, the poll that
// started on the page finishes while another page shows ("Notes ready!" with its View action),
// the notes are regenerated and the regeneration undone; the undone notes are what is stored.
// Then the panel in both themes through the style audit. The provider key lives in the desktop
// keyring, so this file runs under tests/run-with-keyring.sh and skips elsewhere.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startFakeServices } from './fake_services.mjs';
import { startHeadlessApp } from './headless_app.mjs';
import { until } from './session.mjs';
import { signIn } from './sign_in.mjs';
import { auditStyles } from './style_audit.mjs';

const require = createRequire(join(process.env.MURNAVEL_SOURCE_DIR, 'ui', 'package.json'));
const { chromium } = require('playwright-core');
const binary = join(process.env.MURNAVEL_BINARY_DIR, 'murnavel');
const shots = join(process.env.MURNAVEL_BINARY_DIR, 'screenshots', 'summary');
const skip = !process.env.MURNAVEL_TEST_KEYRING && 'needs a keyring (tests/run-with-keyring.sh)';

const API_KEY = 'sk-browser-test';
const FIRST = '# Roadmap review\n\n## Summary\n\nThe team agreed to ship the beta in May.';
const SECOND = '# Another title\n\n## Summary\n\nThe beta moves to June after the review.';
const NOTES =
  '# Design notes\n\n## Summary\n\nThe header moves to the left.\n\n## Decisions\n\n- Keep the blue accent\n' +
  '- Review the icons on Friday';

let app;
let browser;
let services;
let chat;
// Replies the chat peer gives to summary requests, per meeting and in order, so a request
// that comes late or never cannot hand one meeting the notes scripted for another; each request
// is recorded.
const replies = new Map();
const chatRequests = [];
const scriptReply = (meetingId, content) =>
  replies.set(meetingId, [...(replies.get(meetingId) ?? []), content]);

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

const hoursAgo = (hours) => new Date(Date.now() - hours * 3_600_000).toISOString();

// Private meetings old enough that nothing generates by itself.
const SEED = {
  meetings: [
    { id: 'sum-1', title: 'Weekly sync', created_at: hoursAgo(3), updated_at: hoursAgo(3) },
    { id: 'sum-2', title: 'Hiring chat', created_at: hoursAgo(2), updated_at: hoursAgo(2) },
    { id: 'sum-3', title: 'Design notes', created_at: hoursAgo(1), updated_at: hoursAgo(1) },
  ],
  transcripts: [
    ['sum-1', 'We ship the beta in May.', 'SPEAKER_00', 0],
    ['sum-1', 'Then the review decides on June.', 'SPEAKER_01', 5],
    ['sum-2', 'Two candidates are left.', 'SPEAKER_00', 0],
    ['sum-3', 'The header moves to the left.', 'SPEAKER_00', 0],
  ].map(([meeting_id, transcript, speaker_label, start], i) => ({
    id: `sum-seg-${i}`,
    meeting_id,
    transcript,
    timestamp: '09:00',
    audio_start_time: start,
    audio_end_time: start + 5,
    duration: 5,
    speaker_label,
  })),
};

// A summary request carries one of the seeded transcripts (the action-item pass is told apart
// by its JSON instructions).
function summaryRequest(body, lines = SEED.transcripts.map((t) => t.transcript)) {
  const text = JSON.stringify(body?.messages ?? []);
  return lines.some((line) => text.includes(line)) && !/action.items?.*json/i.test(text);
}

// The seeded meeting whose transcript a request carries.
function requestMeeting(body) {
  const text = JSON.stringify(body?.messages ?? []);
  return SEED.transcripts.find((t) => text.includes(t.transcript))?.meeting_id;
}

before(async () => {
  if (skip) return;
  mkdirSync(shots, { recursive: true });
  chat = createServer(async (request, response) => {
    let text = '';
    for await (const chunk of request) text += chunk;
    const body = text ? JSON.parse(text) : null;
    chatRequests.push({ path: request.url, authorization: request.headers.authorization, body });
    // A summary gets the next reply scripted for its meeting; anything else (the action-item
    // pass) none.
    const content = summaryRequest(body)
      ? (replies.get(requestMeeting(body))?.shift() ?? 'no reply scripted')
      : '[]';
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify({ choices: [{ message: { role: 'assistant', content } }] }));
  });
  await new Promise((resolve) => chat.listen(0, '127.0.0.1', resolve));
  services = await startFakeServices();
  app = await startHeadlessApp(binary, {
    env: { ...services.env, MURNAVEL_OPENAI_URL: `http://127.0.0.1:${chat.address().port}` },
  });
  await call('cloud_sync_import', { data: SEED });
  await call('api_save_model_config', {
    provider: 'openai',
    model: 'gpt-4o-mini',
    whisperModel: 'large-v3',
    apiKey: API_KEY,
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
  await new Promise((resolve) => (chat ? chat.close(resolve) : resolve()));
});

async function openPage(theme = 'light') {
  const context = await browser.newContext({
    viewport: { width: 1300, height: 840 },
    colorScheme: theme,
    reducedMotion: 'reduce',
  });
  await context.addInitScript((choice) => localStorage.setItem('murnavel-theme', choice), theme);
  const page = await context.newPage();
  await page.goto(app.address);
  await signIn(page);
  await page.getByTestId('sidebar-toggle').click();
  await page.getByTestId('meeting-list').waitFor();
  return page;
}

async function openMeeting(page, title) {
  await page.locator('.meeting-row-main').filter({ hasText: title }).click();
  await page.getByTestId('summary-panel').waitFor();
}

const editorText = (page) => page.getByTestId('summary-editor').innerText();
const storedMarkdown = async (meetingId) =>
  (await call('api_get_summary', { meetingId })).data?.markdown ?? '';

test('notes are generated, regenerated and undone from the summary panel', { skip }, async () => {
  const page = await openPage();
  await openMeeting(page, 'Weekly sync');
  const panel = page.getByTestId('summary-panel');
  await panel.locator('[data-card="empty"]').waitFor();

  // Generate, then leave the page: the poll goes on and announces the notes.
  scriptReply('sum-1', FIRST);
  await page.getByTestId('generate-notes').click();
  await panel.locator('[data-card="summary-running"]').waitFor();
  await page.getByTestId('nav-dashboard').click();
  await page.getByTestId('meeting-details').waitFor({ state: 'detached' });
  const ready = page.locator('[data-sonner-toast]').filter({ hasText: 'Notes ready!' });
  await ready.waitFor({ timeout: 20_000 });
  assert.match(await ready.innerText(), /AI-generated notes are now available\./);
  await ready.getByRole('button', { name: 'View' }).click();
  await page.getByTestId('meeting-details').waitFor();
  await until(async () => (await editorText(page)).includes('ship the beta in May'), 'the notes');
  // The generated title replaces the one the user never set.
  await page.getByTestId('meeting-title').filter({ hasText: 'Roadmap review' }).waitFor();
  assert.match(await storedMarkdown('sum-1'), /ship the beta in May/);

  // The peer got the labelled transcript with the stored key, and nothing reached the backend.
  const asked = chatRequests.filter((r) => summaryRequest(r.body, ['We ship the beta in May.']));
  assert.equal(asked.length, 1);
  assert.equal(asked[0].path, '/v1/chat/completions');
  assert.equal(asked[0].authorization, `Bearer ${API_KEY}`);
  const sent = JSON.stringify(services.requestsTo('backend').map((r) => [r.path, r.body]));
  for (const secret of ['sum-1', 'ship the beta']) assert.ok(!sent.includes(secret), secret);

  // Regenerate: new notes, the title stays, and the undo offer counts down.
  scriptReply('sum-1', SECOND);
  await page.getByTestId('regenerate-summary').click();
  const undo = page.getByTestId('undo-banner');
  await undo.waitFor({ timeout: 20_000 }).catch((error) => {
    throw new Error(`${error.message}\nthe application's last lines:\n${app.recentOutput()}`);
  });
  await until(async () => (await editorText(page)).includes('moves to June'), 'the new notes');
  assert.match(await undo.innerText(), /You can undo this for \d+ seconds/);
  assert.equal(await page.getByTestId('meeting-title').innerText(), 'Roadmap review');
  assert.match(await storedMarkdown('sum-1'), /moves to June/);

  // Undo: the earlier notes come back, in the editor and in the store.
  await undo.getByRole('button', { name: 'Undo' }).click();
  await page.locator('[data-sonner-toast]').filter({ hasText: 'Notes restored' }).waitFor();
  await undo.waitFor({ state: 'detached' });
  await until(async () => (await editorText(page)).includes('ship the beta in May'), 'the undo');
  await until(async () => /ship the beta in May/.test(await storedMarkdown('sum-1')), 'stored');
  await page.context().close();
});

test('the summary panel follows the tokens in both themes', { skip }, async () => {
  // Notes for the third meeting, written by the job as the panel would start it.
  scriptReply('sum-3', NOTES);
  await call('api_process_transcript', {
    text: 'You: The header moves to the left.',
    model: 'openai',
    modelName: 'gpt-4o-mini',
    meetingId: 'sum-3',
    chunkSize: 40000,
    overlap: 1000,
    customPrompt: '',
    templateId: '',
    userNotesMarkdown: '',
  });
  await until(
    async () => (await call('api_get_summary', { meetingId: 'sum-3' })).status === 'completed',
    'the stored notes',
  );
  const failures = [];
  for (const theme of ['light', 'dark']) {
    const page = await openPage(theme);
    await page.evaluate(() => document.fonts.ready);
    for (const [title, name, ready] of [
      ['Hiring chat', 'empty', '[data-card="empty"]'],
      ['Design notes', 'notes', '[data-testid="summary-editor"]'],
    ]) {
      await openMeeting(page, title);
      await page.getByTestId('summary-panel').locator(ready).waitFor();
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(shots, `${theme}-${name}.png`), animations: 'disabled' });
      failures.push(
        ...(await page.evaluate(auditStyles)).map((f) => `${theme}-${name}: ${f}`),
      );
    }
    await page.context().close();
  }
  assert.deepEqual(failures, []);
});

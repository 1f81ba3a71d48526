// A recording driven from the interface of the headless application under the private sound
// server: the record button starts it on the cloud route, the fake backend's stream hears its
// audio and its turn reaches the native transcript, pause and resume show in the pill, a reload
// rehydrates it, the diagnostics leave the live recording alone, and the record button stops it
// into a completed meeting folder.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startFakeServices } from './fake_services.mjs';
import { startHeadlessApp } from './headless_app.mjs';
import { signIn } from './sign_in.mjs';
import { auditStyles } from './style_audit.mjs';

const require = createRequire(join(process.env.MURNAVEL_SOURCE_DIR, 'ui', 'package.json'));
const { chromium } = require('playwright-core');
const binary = join(process.env.MURNAVEL_BINARY_DIR, 'murnavel');
const shots = join(process.env.MURNAVEL_BINARY_DIR, 'screenshots', 'recording');
const skip =
  (!process.env.MURNAVEL_TEST_PULSE && 'needs the test sound server (tests/run-with-pulse.sh)') ||
  (!existsSync('/usr/bin/ffmpeg') && 'ffmpeg is not installed');

let app;
let browser;
let services;
let home;

before(async () => {
  if (skip) return;
  home = mkdtempSync(join(tmpdir(), 'murnavel-recording-'));
  services = await startFakeServices();
  app = await startHeadlessApp(binary, { home, env: services.env });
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
  if (home) rmSync(home, { recursive: true, force: true });
});

async function call(command, args = {}) {
  const response = await fetch(`${app.origin}/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${app.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  return { ok: response.status === 200, value: await response.json() };
}

async function until(description, done, limitMs = 30000) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (await done()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`timed out waiting for ${description}`);
}

async function openTab(page, tab) {
  await page.evaluate((name) => {
    window.history.pushState({}, '', `/settings?tab=${name}`);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, tab);
}

test('the record button records, pauses, rehydrates after a reload and stops', { skip, timeout: 240000 }, async () => {
  const page = await browser.newPage({ viewport: { width: 1300, height: 840 } });
  // What the page's event socket receives, across reloads.
  const received = [];
  page.on('websocket', (socket) =>
    socket.on('framereceived', ({ payload }) => {
      try {
        const message = JSON.parse(String(payload));
        if (message.type === 'event') received.push(message);
      } catch {
        // not an event message
      }
    }),
  );
  await page.goto(app.address);
  await signIn(page);
  // The cloud route needs no local speech model.
  await openTab(page, 'account');
  const force = page.getByRole('switch', { name: 'Force Cloud Mode' });
  await force.click();
  await until('force cloud mode', async () => (await force.getAttribute('aria-checked')) === 'true');

  const record = page.getByTestId('record-button');
  await record.click();
  await page.locator('[data-testid="record-button"][data-recording]').waitFor({ timeout: 40000 });
  // The notice of the start over the home page, in both themes; a click on its label text ticks the check box, and
  // the acknowledgement then stores that the notice is not wanted again.
  const reminder = page.getByTestId('recording-reminder');
  await reminder.waitFor({ timeout: 10000 });
  await page.evaluate(() => {
    window.history.pushState({}, '', '/');
    window.dispatchEvent(new PopStateEvent('popstate'));
  });
  const dark = await page.evaluate(() => document.documentElement.classList.contains('dark'));
  await reminder.getByText("Don't show this again").click();
  assert.equal(await reminder.getByRole('checkbox').getAttribute('aria-checked'), 'true');
  for (const theme of ['light', 'dark']) {
    await page.evaluate((on) => document.documentElement.classList.toggle('dark', on), theme === 'dark');
    await page.screenshot({ path: join(shots, `reminder-${theme}.png`), animations: 'disabled' });
    // The home page while recording: its status badge and the notice stay readable in both themes.
    assert.deepEqual(await page.evaluate(auditStyles), [], theme);
  }
  await page.evaluate((on) => document.documentElement.classList.toggle('dark', on), dark);
  await reminder.getByRole('button', { name: "I've Notified Participants" }).click();
  await reminder.waitFor({ state: 'detached' });
  await until('the stored choice', async () =>
    (await call('plugin:store|get', { path: 'preferences.json', key: 'show_recording_notification' }))
      .value === false,
  );
  // The pill shows away from the meeting's own page.
  const showHome = async () =>
    page.evaluate(() => {
      window.history.pushState({}, '', '/');
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
  await showHome();
  const pill = page.getByTestId('recording-pill');
  await pill.getByText('Recording').waitFor({ timeout: 10000 });
  const started = (await call('get_recording_state_extended')).value;
  assert.equal(started.is_recording, true);
  assert.equal(started.is_active, true);
  const meetingId = started.meeting_id;
  assert.match(meetingId, /^meeting-/);

  // The fake backend's stream hears the audio, and its turn reaches the native transcript.
  await until('the cloud stream', () =>
    services.cloudStreams.some(
      (stream) => stream.path.includes(`/meetings/${meetingId}/transcribe/stream`) &&
        stream.audioBytes > 0,
    ),
  );
  const turnText = 'the budget is approved';
  const turn = {
    type: 'Turn', transcript: turnText, end_of_turn: true, turn_is_formatted: true,
    words: [{ start: 500, end: 1500 }], speaker_label: 'A',
  };
  assert.ok(services.sendCloudText(JSON.stringify(turn)));
  await until('the turn in the history', async () =>
    (await call('get_transcript_history')).value.some((s) => s.text === turnText),
  );
  // The meeting's page shows the turn live.
  await page.evaluate((id) => {
    window.history.pushState({}, '', `/meeting-details?id=${encodeURIComponent(id)}`);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, meetingId);
  await page.getByTestId('transcript-row').filter({ hasText: turnText }).waitFor({ timeout: 20000 });
  await page.screenshot({ path: join(shots, 'live-transcript.png'), animations: 'disabled' });
  await showHome();

  assert.ok((await call('pause_recording')).ok);
  await pill.getByText('Paused').waitFor({ timeout: 10000 });
  const paused = (await call('get_recording_state_extended')).value;
  assert.equal(paused.is_active, false);
  assert.equal(typeof paused.current_pause_duration, 'number');
  assert.ok((await call('resume_recording')).ok);
  await pill.getByText('Recording').waitFor({ timeout: 10000 });

  // A reload finds the running recording again.
  await page.reload();
  await signIn(page);
  await showHome();
  await pill.getByText('Recording').waitFor({ timeout: 20000 });

  // The diagnostics count the live meeting as no interrupted session.
  await openTab(page, 'account');
  await page.getByText('Run Diagnostics').click();
  const dialog = page.getByTestId('system-diagnostics');
  await dialog.getByText(/\d+\/\d+ checks passed/).waitFor({ timeout: 40000 });
  const rows = await dialog.getByTestId('diagnostics-row').evaluateAll((elements) =>
    Object.fromEntries(elements.map((row) => [row.textContent, row.dataset.status])),
  );
  const statusOf = (name) =>
    Object.entries(rows).find(([text]) => text.includes(name))?.[1];
  assert.equal(statusOf('Interrupted sessions'), 'pass', JSON.stringify(rows));
  assert.equal(statusOf('Recording ready'), 'warn', JSON.stringify(rows));
  assert.equal(statusOf('System audio permission'), 'pass', JSON.stringify(rows));
  await page.screenshot({ path: join(shots, 'diagnostics-while-recording.png'), animations: 'disabled' });
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal((await call('is_recording')).value, true, 'the diagnostics left it recording');

  await page.screenshot({ path: join(shots, 'recording.png'), animations: 'disabled' });
  assert.deepEqual(await page.evaluate(auditStyles), []);

  const beforeStop = received.length;
  await record.click();
  await until('the stop', async () => (await call('is_recording')).value === false, 120000);
  // The page heard the stop's stages in order, then "recording-stopped".
  await until('recording-stopped on the page', async () =>
    received.slice(beforeStop).some((m) => m.event === 'recording-stopped'),
  );
  const stages = received
    .slice(beforeStop)
    .filter((m) => m.payload?.meeting_id === meetingId)
    .filter((m) => ['recording-shutdown-progress', 'recording-stopped'].includes(m.event))
    .map((m) => (m.event === 'recording-stopped' ? m.event : m.payload.stage));
  assert.deepEqual(
    stages.filter((e) => e !== 'unloading_model'),
    ['stopping_audio', 'processing_transcripts', 'finalizing', 'complete', 'recording-stopped'],
  );
  await pill.waitFor({ state: 'detached', timeout: 20000 });
  const recordings = join(home, 'Videos', 'Murnavel-Recordings');
  const folders = readdirSync(recordings);
  assert.equal(folders.length, 1, folders.join(', '));
  const folder = folders[0];
  await until('the saved meeting', async () => {
    const file = join(recordings, folder, 'metadata.json');
    return existsSync(file) && JSON.parse(readFileSync(file, 'utf8')).status === 'completed';
  });
  assert.ok(existsSync(join(recordings, folder, 'audio.mp4')));
  const transcripts = JSON.parse(readFileSync(join(recordings, folder, 'transcripts.json'), 'utf8'));
  assert.ok(transcripts.segments.some((s) => s.text === turnText));
  await page.close();
});

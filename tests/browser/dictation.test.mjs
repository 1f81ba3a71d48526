// The dictation page and the Dictation tab's onboarding in the browser on the headless binary,
// against the fake backend's dictation routes: the history by day, a delete, a dictionary word,
// then the six onboarding steps with the stored flag and settings read back from the native
// side; each screen shot in both themes through the style audit.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { createDictationRoutes } from './fake_dictation_backend.mjs';
import { startFakeServices } from './fake_services.mjs';
import { startHeadlessApp } from './headless_app.mjs';
import { signIn } from './sign_in.mjs';
import { auditStyles } from './style_audit.mjs';

const require = createRequire(join(process.env.MURNAVEL_SOURCE_DIR, 'ui', 'package.json'));
const { chromium } = require('playwright-core');
const binary = join(process.env.MURNAVEL_BINARY_DIR, 'murnavel');
const folder = join(process.env.MURNAVEL_BINARY_DIR, 'screenshots');
const CLOCK = new Date('2026-03-02T09:30:00Z').getTime();
const HOUR = 3_600_000;

let app;
let browser;
let services;
let dictation;
// The native settings as a fresh start has them, put back before each run.
let freshSettings;

async function call(command, args = {}) {
  const response = await fetch(`${app.origin}/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${app.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  if (response.status !== 200) throw new Error(`${command}: ${await response.text()}`);
  return response.json();
}

function seed() {
  dictation.store.deleted = [];
  const at = (hoursAgo) => new Date(CLOCK - hoursAgo * HOUR).toISOString();
  dictation.store.history = [
    {
      id: 'h1',
      corrected_text: 'Can we move the design review to Thursday? Half the team is out.',
      app_name: 'Slack',
      created_at: at(1),
      duration_ms: 6_200,
    },
    {
      id: 'h2',
      corrected_text:
        'Shopping for the offsite:\n1. coffee beans\n2. oat milk\n3. name badges\n\nAsk Dana about the projector.',
      app_name: 'Mail',
      created_at: at(2),
      duration_ms: 14_800,
    },
    {
      id: 'h3',
      corrected_text: 'Remember to renew the domain before Friday.',
      app_name: null,
      created_at: at(26),
      duration_ms: 3_400,
    },
  ];
  dictation.store.dictionary = [
    {
      id: 'd1',
      word: 'Murnavel',
      replacement: null,
      source: 'manual',
      created_at: at(48),
      deleted_at: null,
    },
    {
      id: 'd2',
      word: 'kubectl',
      replacement: 'kube control',
      source: 'learned',
      created_at: at(30),
      deleted_at: null,
    },
  ];
}

async function themedPage(theme) {
  const context = await browser.newContext({
    viewport: { width: 1300, height: 840 },
    colorScheme: theme,
    reducedMotion: 'reduce',
    timezoneId: 'UTC',
    permissions: ['microphone'],
  });
  await context.addInitScript((choice) => localStorage.setItem('murnavel-theme', choice), theme);
  const page = await context.newPage();
  await page.clock.install({ time: CLOCK });
  await page.goto(app.address);
  await signIn(page);
  await page.evaluate(() => document.fonts.ready);
  return page;
}

async function shoot(page, name) {
  await page.mouse.move(1, 1);
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(folder, `${name}.png`), animations: 'disabled' });
  return (await page.evaluate(auditStyles)).map((failure) => `${name}: ${failure}`);
}

before(async () => {
  mkdirSync(folder, { recursive: true });
  services = await startFakeServices();
  dictation = createDictationRoutes();
  services.addBackendRoutes(dictation.routes);
  app = await startHeadlessApp(binary, { env: services.env });
  freshSettings = (await call('dictation_get_config')).settings;
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--font-render-hinting=none',
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
    ],
  });
});

after(async () => {
  await browser?.close();
  if (app) assert.equal((await app.stop()).code, 0);
  await services?.stop();
});

for (const theme of ['light', 'dark']) {
  test(`the dictation page and onboarding (${theme})`, async () => {
    const failures = [];
    seed();
    await call('dictation_set_onboarding_completed', { completed: false });
    await call('dictation_set_enabled', { enabled: false });
    await call('dictation_set_settings', { settings: freshSettings });
    const page = await themedPage(theme);

    // The page: today's two and yesterday's one, grouped by day.
    await page.getByTestId('nav-dictation').click();
    await page.getByTestId('dictation-page').waitFor();
    await page.getByTestId('history-item').nth(2).waitFor();
    assert.deepEqual(await page.locator('.dictation-day-heading').allTextContents(), [
      'Today',
      'Yesterday',
    ]);
    assert.equal(await page.getByTestId('tab-history').textContent(), 'History3');
    failures.push(...(await shoot(page, `${theme}-dictation-history`)));

    await page.getByTestId('history-item').nth(2).getByTestId('history-delete').click();
    await page.getByTestId('history-item').nth(2).waitFor({ state: 'detached' });
    assert.deepEqual(dictation.store.deleted, ['h3']);
    assert.equal(await page.locator('.dictation-day-heading').count(), 1);

    await page.getByTestId('tab-dictionary').click();
    const add = page.getByTestId('dictionary-add');
    await add.fill('Okafor');
    await add.press('Enter');
    await page.getByTestId('dictionary-chip').filter({ hasText: 'Okafor' }).waitFor();
    assert.deepEqual(await page.getByTestId('dictionary-chip').allTextContents(), [
      'Murnavel',
      'Okafor',
    ]);
    assert.ok(dictation.store.dictionary.some((entry) => entry.word === 'Okafor'));
    failures.push(...(await shoot(page, `${theme}-dictation-dictionary`)));

    // The tab: the enable switch waits for the onboarding, which starts at its first step.
    await page.getByRole('link', { name: 'Dictation settings' }).click();
    const wizard = page.getByTestId('dictation-onboarding');
    await wizard.waitFor();
    assert.equal(await page.getByRole('switch', { name: 'Dictation' }).isDisabled(), true);
    assert.equal(await wizard.getByTestId('onboarding-step-label').textContent(), 'Step 1 of 6');
    failures.push(...(await shoot(page, `${theme}-dictation-onboarding-intro`)));
    const next = wizard.getByTestId('onboarding-next');
    await next.click();

    await wizard.getByRole('button', { name: 'Allow microphone' }).click();
    await wizard.getByTestId('onboarding-mic-granted').waitFor();
    failures.push(...(await shoot(page, `${theme}-dictation-onboarding-microphone`)));
    await next.click();

    // Headless, the native side answers that typing into other windows is not possible; the
    // step polls until it is, so the answer turns true here once the waiting step is shot.
    await wizard.getByTestId('onboarding-ax-waiting').waitFor();
    assert.equal(await call('dictation_check_accessibility_permission'), false);
    assert.equal(await next.isDisabled(), true);
    failures.push(...(await shoot(page, `${theme}-dictation-onboarding-permission`)));
    await page.route('**/ipc/dictation_check_accessibility_permission', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: 'true' }),
    );
    await wizard.getByTestId('onboarding-ax-granted').waitFor();
    await next.click();

    await wizard.getByRole('switch', { name: 'Use the selected text as context' }).click();
    const exclusion = wizard.getByTestId('exclusion-input');
    await exclusion.fill('KeePassXC');
    await exclusion.press('Enter');
    await exclusion.fill('keepassxc');
    await exclusion.press('Enter');
    const chips = wizard.getByTestId('exclusion-chip');
    await chips.filter({ hasText: 'KeePassXC' }).waitFor();
    assert.deepEqual(await chips.allTextContents(), [
      ...freshSettings.screen_context_exclusions,
      'KeePassXC',
    ]);
    failures.push(...(await shoot(page, `${theme}-dictation-onboarding-context`)));
    await next.click();

    await wizard.getByRole('radio', { name: 'Ctrl+Alt+D' }).click();
    await wizard.getByRole('radio', { name: 'Ctrl+Alt+D', checked: true }).waitFor();
    failures.push(...(await shoot(page, `${theme}-dictation-onboarding-shortcut`)));
    await next.click();
    await wizard
      .getByText('Press Ctrl+Alt+D and read the sentence below aloud', { exact: false })
      .waitFor();
    failures.push(...(await shoot(page, `${theme}-dictation-onboarding-try`)));
    await next.click();
    await wizard.waitFor({ state: 'detached' });

    const config = await call('dictation_get_config');
    assert.equal(config.onboarding_completed, true);
    assert.equal(config.enabled, true);
    assert.equal(config.settings.hotkey, 'Ctrl+Alt+D');
    assert.equal(config.settings.screen_context_enabled, true);
    assert.deepEqual(config.settings.screen_context_exclusions, [
      ...freshSettings.screen_context_exclusions,
      'KeePassXC',
    ]);
    assert.equal(await page.getByRole('switch', { name: 'Dictation' }).isDisabled(), false);
    failures.push(...(await shoot(page, `${theme}-settings-dictation`)));

    await page.context().close();
    assert.deepEqual(failures, []);
  });
}

// The one way the browser tests sign in: the sign-in dialog covers a signed-out window.
import { FAKE_EMAIL, FAKE_PASSWORD } from './fake_services.mjs';

// A page whose stored sign-in is restored needs none.
export async function signIn(page, { email = FAKE_EMAIL, password = FAKE_PASSWORD } = {}) {
  await page.waitForFunction(() => {
    const state = document.documentElement.dataset.authState;
    return state !== undefined && state !== 'loading';
  });
  if ((await page.evaluate(() => document.documentElement.dataset.authState)) === 'signed-in')
    return;
  const dialog = page.getByTestId('auth-modal');
  await dialog.waitFor();
  await dialog.getByLabel('Email').fill(email);
  await dialog.getByLabel('Password', { exact: true }).fill(password);
  await dialog.getByTestId('sign-in-submit').click();
  await dialog.waitFor({ state: 'detached' });
  await page.waitForFunction(() => document.documentElement.dataset.authState === 'signed-in');
}

// A new page at the application's launch address, signed in.
export async function openSignedIn(browser, app, options) {
  const page = await browser.newPage({
    viewport: { width: 1300, height: 840 },
  });
  await page.goto(app.address);
  await signIn(page, options);
  return page;
}

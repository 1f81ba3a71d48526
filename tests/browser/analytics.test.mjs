// Product analytics against a fake capture peer and a fake error ingest, in a real browser:
// a first launch sends the identity, both session starts and the launch markers, a second
// launch that day neither marker; switching analytics off shows "What We Collect" and sends
// "analytics_disabled" only on confirm, then nothing more; with telemetry consent off the
// ingest hears nothing at all.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeServices } from "./fake_services.mjs";
import { startHeadlessApp } from "./headless_app.mjs";
import { until } from "./session.mjs";
import { signIn } from "./sign_in.mjs";
import { auditStyles } from "./style_audit.mjs";

const require = createRequire(
  join(process.env.MURNAVEL_SOURCE_DIR, "ui", "package.json"),
);
const { chromium } = require("playwright-core");
const binary = join(process.env.MURNAVEL_BINARY_DIR, "murnavel");
const shots = join(process.env.MURNAVEL_BINARY_DIR, "screenshots", "analytics");

let app;
let browser;
let services;
let capture;
let ingest;
const home = mkdtempSync(join(tmpdir(), "murnavel-analytics-"));

// A peer that records every request it gets.
async function recorder() {
  const requests = [];
  const server = createServer(async (request, response) => {
    let text = "";
    for await (const chunk of request) text += chunk;
    requests.push({ method: request.method, path: request.url, body: text });
    response.writeHead(200, {
      "Content-Type": "application/json",
      "Access-Control-Allow-Origin": request.headers.origin ?? "*",
    });
    response.end('{"status":1}');
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    requests,
    origin: `http://127.0.0.1:${server.address().port}`,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

const events = () => capture.requests.map((r) => JSON.parse(r.body));
const named = (name) => events().filter((e) => e.event === name);

// Waits for `check`, naming the events captured so far when it times out.
const waitFor = (check, what) =>
  until(check, () => `${what}; captured: ${events().map((e) => e.event)}`);

before(async () => {
  services = await startFakeServices();
  capture = await recorder();
  ingest = await recorder();
  app = await startHeadlessApp(binary, {
    home,
    env: {
      ...services.env,
      MURNAVEL_ANALYTICS_KEY: "phc_browsertest0123456789abcdefghijklmnopqrstu",
      MURNAVEL_ANALYTICS_HOST: capture.origin,
      MURNAVEL_TELEMETRY_DSN: `http://0123456789abcdef0123456789abcdef@${ingest.origin.slice(7)}/1`,
      MURNAVEL_PAGE_TELEMETRY_DSN: `http://fedcba9876543210fedcba9876543210@${ingest.origin.slice(7)}/2`,
    },
  });
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
    ],
  });
  mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  if (app) await app.stop();
  await services?.stop();
  await capture?.stop();
  await ingest?.stop();
  rmSync(home, { recursive: true, force: true });
});

test("launches, the switch and its dialog, and nothing after switching off", async () => {
  const page = await browser.newPage({
    viewport: { width: 1300, height: 840 },
  });
  await page.goto(app.address);
  await waitFor(
    () => named("daily_active_user").length === 1,
    "the first launch",
  );
  const identify = named("$identify")[0];
  assert.match(identify.$distinct_id, /^user_\d+_[0-9a-z]+$/);
  assert.equal(identify.properties.app_version, "1.5.19");
  const sessions = named("session_started");
  assert.equal(sessions.length, 2);
  assert.ok(sessions.some((e) => e.properties.total_meetings === "0"));
  assert.ok(
    sessions.some((e) => e.properties.days_since_last_meeting === "null"),
  );
  assert.equal(named("user_first_launch").length, 1);
  assert.equal(named("app_started").length, 1);
  for (const e of events())
    assert.equal(typeof e.properties.app_version, "string");

  // A second launch the same day: no marker again.
  await page.reload();
  await waitFor(() => named("app_started").length === 2, "the second launch");
  assert.equal(named("user_first_launch").length, 1);
  assert.equal(named("daily_active_user").length, 1);

  await signIn(page);
  await page.evaluate(() => {
    window.history.pushState({}, "", "/settings");
    window.dispatchEvent(new PopStateEvent("popstate"));
  });
  const section = page.getByTestId("analytics-section");
  await section.scrollIntoViewIfNeeded();
  const toggle = page.getByRole("switch", { name: "Help Improve Murnavel" });
  assert.equal(await toggle.getAttribute("aria-checked"), "true");
  await page.getByText("Advanced Options").click();
  await page.getByRole("switch", { name: "Include Debug Events" }).waitFor();
  await section.screenshot({
    path: join(shots, "section.png"),
    animations: "disabled",
  });
  assert.deepEqual(await page.evaluate(auditStyles), []);

  await toggle.click();
  const dialog = page.getByTestId("analytics-dialog");
  await dialog.getByText("Your Privacy is Protected").waitFor();
  await waitFor(
    () => named("analytics_transparency_viewed").length === 1,
    "the transparency event",
  );
  await page.screenshot({
    path: join(shots, "dialog.png"),
    animations: "disabled",
  });
  assert.deepEqual(await page.evaluate(auditStyles), []);
  await dialog.getByText("Keep Analytics Enabled").click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(await toggle.getAttribute("aria-checked"), "true");
  assert.equal(named("analytics_disabled").length, 0);

  await toggle.click();
  await dialog.getByText("Confirm: Disable Analytics").click();
  await page
    .getByRole("switch", { name: "Help Improve Murnavel", checked: false })
    .waitFor();
  await waitFor(
    () => named("analytics_disabled").length === 1,
    "analytics_disabled",
  );
  // The switch-off still ends the open sessions after "analytics_disabled": wait until the
  // peer has been quiet for a while.
  let seen = -1;
  while (seen !== capture.requests.length) {
    seen = capture.requests.length;
    await new Promise((resolve) => setTimeout(resolve, 750));
  }

  // Off is remembered: a new launch sends nothing.
  await page.reload();
  await page
    .getByRole("switch", { name: "Help Improve Murnavel", checked: false })
    .waitFor();
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.equal(capture.requests.length, seen);
  // Telemetry consent was never on: the ingest heard nothing, page errors included.
  await page.evaluate(() =>
    setTimeout(() => {
      throw new Error("page error while consent is off");
    }),
  );
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.deepEqual(ingest.requests, []);
  const status = await page.evaluate(() =>
    fetch("/ipc/telemetry_get_status", {
      method: "POST",
      body: "{}",
      credentials: "same-origin",
      headers: {
        "Content-Type": "application/json",
        "X-Murnavel-Window": "main",
      },
    }).then((r) => r.json()),
  );
  assert.equal(status.enabled, false);
  await page.close();
});

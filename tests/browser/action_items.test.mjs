// Action items in a real browser against the headless application: a fake chat peer on
// 127.0.0.1 finds three items in a seeded meeting, the review sheet keeps two of them with a
// changed priority, the page lists them and completes and reschedules them, and a briefing
// kept in the notification centre opens the page with its card expanded. The page, the sheet
// and the card are shot in both themes and checked by the style audit.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeServices } from "./fake_services.mjs";
import { startHeadlessApp } from "./headless_app.mjs";
import { until } from "./session.mjs";
import { openSignedIn } from "./sign_in.mjs";
import { auditStyles } from "./style_audit.mjs";

const require = createRequire(
  join(process.env.MURNAVEL_SOURCE_DIR, "ui", "package.json"),
);
const { chromium } = require("playwright-core");
const binary = join(process.env.MURNAVEL_BINARY_DIR, "murnavel");
const shots = join(process.env.MURNAVEL_BINARY_DIR, "screenshots");

const EXTRACTED = [
  { text: "Send the revised budget to finance", priority: "medium" },
  { text: "Book the room for the offsite", priority: "low" },
  { text: "Ask legal about the vendor contract", priority: "medium" },
];

const BRIEFING = {
  mode: "game_plan",
  greeting:
    "Good morning! Two things need you today, and the budget comes first.",
  sections: {
    overdueIds: [],
    dueTodayIds: [],
    staleIds: [],
    topPriorityIds: [],
  },
  analysis: {
    type: "game_plan",
    doNow: [
      {
        id: "seed-1",
        summary: "Call the printer",
        reason: "The order closes at noon.",
      },
    ],
    schedule: [],
    delegate: [],
    defer: [],
  },
  generatedAt: "2026-05-14T08:00:00+00:00",
};

let home;
let chat;
let app;
let browser;
let services;
const chatRequests = [];

async function call(command, args = {}, target = app) {
  const response = await fetch(
    `${target.origin}/ipc/${encodeURIComponent(command)}`,
    {
      method: "POST",
      headers: {
        Authorization: `Bearer ${target.token}`,
        "Content-Type": "application/json",
      },
      body: JSON.stringify(args),
    },
  );
  const body = await response.json();
  if (response.status !== 200) throw new Error(`${command}: ${body}`);
  return body;
}

async function themedPage(theme) {
  const context = await browser.newContext({
    viewport: { width: 1300, height: 840 },
    colorScheme: theme,
    reducedMotion: "reduce",
  });
  await context.addInitScript(
    (choice) => localStorage.setItem("murnavel-theme", choice),
    theme,
  );
  return openSignedIn(context, app);
}

async function shoot(page, name) {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(300);
  await page.screenshot({
    path: join(shots, `${name}.png`),
    animations: "disabled",
  });
  return (await page.evaluate(auditStyles)).map(
    (failure) => `${name}: ${failure}`,
  );
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  // Reminders and keys stay off the session of whoever runs the tests.
  delete process.env.DBUS_SESSION_BUS_ADDRESS;
  home = mkdtempSync(join(tmpdir(), "murnavel-actions-"));
  const first = await startHeadlessApp(binary, { home });
  const file = join(
    await call("get_database_directory", {}, first),
    "meeting_minutes.sqlite",
  );
  await until(
    async () =>
      Array.isArray(
        await call("api_get_meetings", {}, first).catch(() => null),
      ),
    "the database",
  );
  await first.stop();
  // A meeting with a transcript, the summary model (its key where an older build kept it), a
  // standalone item the briefing names, and the start-up briefing's notification.
  const now = new Date().toISOString().replace("Z", "+00:00");
  execFileSync(process.env.MURNAVEL_PYTHON || "/usr/bin/python3", [
    "-c",
    `import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
now, briefing = sys.argv[2], sys.argv[3]
db.execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m-1', 'Budget review', ?, ?)", (now, now))
for i, line in enumerate(["We need the revised budget in finance by Friday.", "Someone should book the offsite room.", "And legal has to look at the vendor contract."]):
    db.execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (?, 'm-1', ?, ?)", (f"t-{i}", line, f"10:0{i}"))
db.execute("INSERT OR REPLACE INTO settings (id, provider, model, whisperModel, openaiApiKey) VALUES ('1', 'openai', 'gpt-test', 'large-v3', 'sk-test')")
db.execute("INSERT INTO action_items (id, text, priority, sort_order) VALUES ('seed-1', 'Call the printer about the order', 'high', 0)")
db.execute("INSERT INTO notifications (id, title, body, category, priority, action_url, metadata) VALUES ('b-1', 'Daily Briefing', 'Two things need you today', 'briefing', 'normal', '/action-items?briefing=restore', ?)", (briefing,))
# A briefing was written moments ago, so the start-up one waits its 20 hours.
db.execute("INSERT INTO user_preferences (key, value) VALUES ('action_items_last_briefing', ?)", (now,))
db.commit()`,
    file,
    now,
    JSON.stringify(BRIEFING),
  ]);
  chat = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      chatRequests.push({ path: request.url, body: JSON.parse(body || "{}") });
      const content = JSON.stringify(EXTRACTED);
      response.writeHead(200, { "Content-Type": "application/json" }).end(
        JSON.stringify({
          choices: [{ message: { role: "assistant", content } }],
        }),
      );
    });
  });
  await new Promise((resolve) => chat.listen(0, "127.0.0.1", resolve));
  services = await startFakeServices();
  app = await startHeadlessApp(binary, {
    home,
    env: {
      ...services.env,
      MURNAVEL_OPENAI_URL: `http://127.0.0.1:${chat.address().port}`,
    },
  });
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--font-render-hinting=none",
    ],
  });
});

after(async () => {
  await browser?.close();
  if (app) assert.equal((await app.stop()).code, 0);
  await services?.stop();
  chat?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("extracted items are reviewed, listed, completed and rescheduled", async () => {
  const failures = [];
  const page = await themedPage("light");
  await page.getByTestId("home-dashboard").waitFor();
  // The home column and the rail count the standalone item.
  await page
    .getByTestId("dashboard-action-items")
    .getByText("Call the printer about the order")
    .waitFor();
  await page
    .getByTestId("nav-action-items")
    .getByText("1", { exact: true })
    .waitFor();

  // The command starts the job; the sheet opens when its event arrives.
  await call("action_items_extract", { meetingId: "m-1" });
  const sheet = page.getByTestId("action-items-review");
  await sheet.getByText("Murna found 3 action items").waitFor();
  assert.equal(chatRequests.length, 1);
  assert.match(
    JSON.stringify(chatRequests[0].body),
    /revised budget in finance/,
  );
  failures.push(...(await shoot(page, "action-items-review-light")));
  // Keep two: drop the room, raise the contract to high.
  await sheet
    .getByRole("checkbox", { name: "Book the room for the offsite" })
    .click();
  const contract = sheet.locator("li", {
    hasText: "Ask legal about the vendor contract",
  });
  await contract.getByTitle("Increase priority").click();
  await sheet.getByRole("button", { name: "Keep 2 Items" }).click();
  await sheet.waitFor({ state: "detached" });

  const stored = await call("action_items_get_by_meeting", {
    meetingId: "m-1",
  });
  assert.deepEqual(stored.map((item) => [item.text, item.priority]).sort(), [
    ["Ask legal about the vendor contract", "high"],
    ["Send the revised budget to finance", "medium"],
  ]);

  await page.getByTestId("nav-action-items").click();
  const table = page.getByTestId("action-items-table");
  await table.waitFor();
  const texts = await table
    .locator("[data-testid=action-item-row] .ai-text")
    .allTextContents();
  // High first, then medium newest first.
  assert.deepEqual(texts.slice(0, 2).sort(), [
    "Ask legal about the vendor contract",
    "Call the printer about the order",
  ]);
  assert.equal(texts[2], "Send the revised budget to finance");
  await page
    .getByTestId("action-items-counts")
    .getByText("3 open · 0 completed")
    .waitFor();
  const budgetRow = table.locator("tr", { hasText: "Send the revised budget" });
  await budgetRow.getByRole("button", { name: "Budget review" }).waitFor();

  // Reschedule the budget to tomorrow.
  await budgetRow.getByRole("button", { name: "Set due date" }).click();
  await page
    .getByTestId("due-picker")
    .getByRole("button", { name: "Tomorrow" })
    .click();
  await budgetRow.getByTestId("due-badge").waitFor();
  const tomorrow = new Date(Date.now() + 86_400_000).toLocaleDateString("sv");
  const rescheduled = (await call("action_items_get_all")).find((i) =>
    i.text.startsWith("Send"),
  );
  assert.equal(rescheduled.dueDate, tomorrow);

  // Complete the contract: it leaves the open list and the count follows.
  const contractRow = table.locator("tr", { hasText: "Ask legal" });
  await contractRow.getByRole("checkbox").click();
  await contractRow.waitFor({ state: "detached" });
  await page
    .getByTestId("action-items-counts")
    .getByText("2 open · 1 completed")
    .waitFor();
  const done = (await call("action_items_get_all")).find((i) =>
    i.text.startsWith("Ask legal"),
  );
  assert.equal(done.isCompleted, true);
  await page
    .getByTestId("nav-action-items")
    .getByText("2", { exact: true })
    .waitFor();

  failures.push(...(await shoot(page, "action-items-page-light")));
  await page.context().close();
  assert.deepEqual(failures, []);
});

test("the briefing kept in the notification centre opens the page with its card", async () => {
  const failures = [];
  for (const theme of ["light", "dark"]) {
    const page = await themedPage(theme);
    await page.getByTestId("home-dashboard").waitFor();
    await page.getByTestId("notification-bell").click();
    await page
      .getByTestId("panel-entry")
      .filter({ hasText: "Daily Briefing" })
      .click();
    await page.waitForURL(
      (url) => url.pathname === "/action-items" && url.search === "",
    );
    const card = page.getByTestId("briefing-card");
    await card
      .getByTestId("briefing-greeting")
      .getByText(BRIEFING.greeting)
      .waitFor();
    await card.getByText("Do Now (1)").waitFor();
    await card.getByText("Call the printer", { exact: true }).waitFor();
    // The row's reason shows on request.
    await card.getByRole("button", { name: "Why?" }).click();
    await card.getByText("The order closes at noon.").waitFor();
    failures.push(...(await shoot(page, `action-items-briefing-${theme}`)));
    if (theme === "dark") {
      await page.getByTestId("nav-dashboard").click();
      await page.getByTestId("dashboard-action-items").waitFor();
      failures.push(...(await shoot(page, "action-items-home-dark")));
    }
    await page.context().close();
  }
  assert.deepEqual(failures, []);
});

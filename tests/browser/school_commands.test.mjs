// The school commands on the headless binary: a created class gets its folder, and a page in
// another window may not wipe the local library.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startHeadlessApp } from './headless_app.mjs';
import { until } from './session.mjs';

const binary = join(process.env.MURNAVEL_BINARY_DIR, 'murnavel');

let home;
let app;

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'murnavel-school-'));
  app = await startHeadlessApp(binary, { home });
});

after(async () => {
  await app?.stop();
  rmSync(home, { recursive: true, force: true });
});

async function call(command, args = {}, window = undefined) {
  const headers = { Authorization: `Bearer ${app.token}`, 'Content-Type': 'application/json' };
  if (window) headers['X-Murnavel-Window'] = window;
  const response = await fetch(`${app.origin}/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers,
    body: JSON.stringify(args),
  });
  return { ok: response.status === 200, value: await response.json() };
}

// The address is printed before the set-up opens the database.
function waitForDatabase() {
  return until(async () => (await call('api_school_list_classes')).ok, 'the database');
}

test('a class created over the transport gets its own folder', async () => {
  await waitForDatabase();
  const created = await call('api_school_create_class', {
    payload: {
      name: 'Organic Chemistry',
      startsOn: '2025-09-01',
      endsOn: '2025-12-15',
      weeklySlots: '[{"weekday":1,"start":"10:00","end":"10:50"}]',
      reminderMinutesBefore: 10,
    },
  });
  assert.ok(created.ok, JSON.stringify(created.value));
  assert.equal(created.value.color, null);
  const folders = await call('api_school_list_folders_for_sync');
  assert.ok(folders.ok);
  const folder = folders.value.find((f) => f.id === created.value.folder_id);
  assert.equal(folder.tag, 'organic-chemistry');
  assert.equal(folder.color, 'amber');
});

test('an overlay window may not wipe the library', async () => {
  const refused = await call('school_sync_clear_local_db', {}, 'overlay');
  assert.equal(refused.ok, false);
  assert.equal(refused.value, 'Command school_sync_clear_local_db not allowed by ACL');
  const classes = await call('api_school_list_classes');
  assert.equal(classes.value.length, 1);
});

test('a pulled page is read in the order its members were written', async () => {
  for (const [body, found] of [
    ['{"data":{"has_more":1,"schools":null}}', 'integer `1`, expected a boolean'],
    ['{"data":{"schools":null,"has_more":1}}', 'null, expected a sequence'],
  ]) {
    const response = await fetch(`${app.origin}/ipc/school_sync_import`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${app.token}`, 'Content-Type': 'application/json' },
      body,
    });
    assert.equal(response.status, 400);
    assert.equal(
      await response.json(),
      `invalid args \`data\` for command \`school_sync_import\`: invalid type: ${found}`,
    );
  }
});

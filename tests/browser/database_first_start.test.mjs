// The first start of the headless application on empty folders: the database file appears in
// the data folder in WAL mode, fully migrated, with the reviewed schema and the first-launch
// model defaults; a second start on the same folders migrates nothing and keeps the settings.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startHeadlessApp } from './headless_app.mjs';
import { until } from './session.mjs';

const binary = join(process.env.MURNAVEL_BINARY_DIR, 'murnavel');
const golden = join(process.env.MURNAVEL_SOURCE_DIR, 'src/database/testdata/schema.golden.sql');

let hasSqlite = true;
try {
  execFileSync('sqlite3', ['-version'], { stdio: 'ignore' });
} catch {
  hasSqlite = false;
}

let home;
let app;

before(() => {
  home = mkdtempSync(join(tmpdir(), 'murnavel-first-start-'));
});

after(async () => {
  await app?.stop();
  rmSync(home, { recursive: true, force: true });
});

async function call(command, args = {}) {
  const response = await fetch(`${app.origin}/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${app.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  return { ok: response.status === 200, value: await response.json() };
}

function query(file, sql) {
  return execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();
}

// The address is printed before the set-up opens the database: wait for the set-up to have
// registered it, then for `done` to hold.
function waitForDatabase(description, done = () => true) {
  return until(async () => (await call('get_language_preference')).ok && done(), description);
}

async function stop() {
  const { code, signal } = await app.stop();
  app = null;
  assert.equal(signal, null);
  assert.equal(code, 0);
}

test(
  'the first start creates the database and the second migrates nothing',
  { skip: !hasSqlite && 'the sqlite3 shell is not installed' },
  async () => {
    app = await startHeadlessApp(binary, { home });
    const directory = (await call('get_database_directory')).value;
    assert.ok(directory.startsWith(join(home, 'data') + '/'), directory);
    const file = join(directory, 'meeting_minutes.sqlite');
    await waitForDatabase(
      'the first-launch defaults',
      () => existsSync(file) && query(file, 'SELECT count(*) FROM settings') === '1',
    );

    assert.equal(query(file, 'PRAGMA journal_mode'), 'wal');
    assert.equal(query(file, 'SELECT count(*) FROM _migration_ledger WHERE success = 1'), '42');
    assert.equal(
      execFileSync('sqlite3', [file, '.schema'], { encoding: 'utf8' }),
      readFileSync(golden, 'utf8'),
    );
    assert.equal(
      query(file, 'SELECT provider, model FROM transcript_settings'),
      'parakeet|parakeet-tdt-0.6b-v3-int8',
    );
    assert.equal(
      query(
        file,
        "SELECT provider, model, whisperModel, ifnull(ollamaEndpoint, 'NULL') FROM settings",
      ),
      'tessalune|Ministral-3-Instruct-Q4_K_M.gguf|large-v3|NULL',
    );
    assert.equal(query(file, 'SELECT count(*) FROM templates WHERE is_builtin = 1'), '6');
    assert.deepEqual(await call('check_first_launch'), { ok: true, value: false });
    // Headless there is no dialog: the selection counts as cancelled.
    assert.deepEqual(await call('select_legacy_database_path'), { ok: true, value: null });
    await stop();

    const ledger =
      'SELECT version, installed_on, hex(checksum), execution_time FROM _migration_ledger ORDER BY version';
    const applied = query(file, ledger);
    query(file, "UPDATE settings SET provider = 'groq', model = 'llama'");
    app = await startHeadlessApp(binary, { home });
    await waitForDatabase('the second start');
    assert.equal(query(file, ledger), applied);
    assert.equal(query(file, 'SELECT provider, model FROM settings'), 'groq|llama');
    await stop();
  },
);

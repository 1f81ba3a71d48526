// Meeting sync against the fake backend: a sign-in pulls every page behind the stored cursor
// into the local database, and a connection dropped on the second page loses nothing: the
// cursor stays at the first page's time and the next session completes the pull. A conflict
// keeps the newer side, and the sidebar reloads its list after an import.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { useSession, until } from './session.mjs';
import { signIn } from './sign_in.mjs';

const session = useSession();
const call = (...args) => session.call(...args);

async function cursor() {
  await call('plugin:store|load', { path: 'cloud-sync.json' });
  return call('plugin:store|get', { path: 'cloud-sync.json', key: 'lastMeetingSyncAt' });
}

const pulled = (id, title) => ({
  meetings: [
    {
      id,
      title,
      is_private: false,
      created_at: '2026-03-01T10:00:00Z',
      updated_at: '2026-03-01T10:00:00Z',
    },
  ],
  transcripts: [
    { id: `${id}-s1`, meeting_id: id, transcript: `${title} notes.`, timestamp: '10:00' },
  ],
});

const pullRequests = () =>
  session.services.state.requests.filter((r) => r.service === 'backend' && /\/sync\/pull$/.test(r.path));

test('a pull of two pages lands whole, and a page dropped mid-way is fetched again', async () => {
  const store = session.services.backend;
  store.pullPages = [
    { ...pulled('cloud-1', 'Roadmap'), has_more: true, server_time: '2026-03-02T09:00:00Z' },
    {
      ...pulled('cloud-2', 'Hiring plan'),
      has_more: true,
      server_time: '2026-03-02T09:10:00Z',
      drop: true,
    },
    { ...pulled('cloud-3', 'Offsite'), has_more: false, server_time: '2026-03-02T09:20:00Z' },
  ];
  const page = await session.browser.newPage({ viewport: { width: 1300, height: 840 } });
  await page.goto(session.app.address);
  await signIn(page);
  await until(async () => pullRequests().length >= 2, 'two pull requests');
  await until(
    async () => (await call('api_get_meetings')).some((m) => m.id === 'cloud-1'),
    'the first page in the database',
  );
  assert.ok(!(await call('api_get_meetings')).some((m) => m.id === 'cloud-2'));
  await until(async () => (await cursor()) === '2026-03-02T09:00:00Z', 'the first page’s cursor');
  assert.equal(pullRequests()[0].body.since, '2000-01-01T00:00:00Z');

  // The next session asks from the kept cursor and completes. On the way, a pulled note older
  // than the local edit loses, and a pulled title newer than the stored one wins.
  delete store.pullPages[1].drop;
  await call('api_save_user_notes', {
    meetingId: 'cloud-1',
    contentJson: [{ type: 'paragraph', content: [{ type: 'text', text: 'local edit' }] }],
  });
  store.pullPages[1].user_notes = [
    {
      id: 'cloud-1-notes',
      meeting_id: 'cloud-1',
      content_json: [{ type: 'paragraph', content: [{ type: 'text', text: 'stale copy' }] }],
      updated_at: '2026-03-01T11:00:00Z',
    },
  ];
  store.pullPages[2].meetings.push({
    id: 'cloud-1',
    title: 'Roadmap v2',
    is_private: false,
    created_at: '2026-03-01T10:00:00Z',
    updated_at: '2026-03-02T09:15:00Z',
  });
  const before = pullRequests().length;
  await page.reload();
  await until(
    async () =>
      pullRequests().some((r, i) => i >= before && r.body.since === '2026-03-02T09:10:00Z'),
    'the second session’s pulls',
  );
  assert.equal(pullRequests()[before].body.since, '2026-03-02T09:00:00Z');
  assert.equal(pullRequests().at(-1).body.since, '2026-03-02T09:10:00Z');
  await until(async () => {
    const ids = (await call('api_get_meetings')).map((m) => m.id);
    return ['cloud-1', 'cloud-2', 'cloud-3'].every((id) => ids.includes(id));
  }, 'all three meetings');
  await until(async () => (await cursor()) === '2026-03-02T09:20:00Z', 'the final cursor');
  // The sidebar reloads its list after the last page's import.
  const requests = session.services.state.requests;
  const lastPull = requests.findLastIndex((r) => r.service === 'backend' && /\/sync\/pull$/.test(r.path));
  await until(
    () =>
      requests.some(
        (r, i) => i > lastPull && r.service === 'backend' && r.method === 'GET' && r.path === '/api/v1/meetings',
      ),
    'the sidebar’s reload',
  );
  const detail = await call('api_get_meeting', { meetingId: 'cloud-3' });
  assert.equal(detail.transcripts[0].text, 'Offsite notes.');
  assert.equal((await call('api_get_meeting', { meetingId: 'cloud-1' })).title, 'Roadmap v2');
  const notes = await call('api_get_user_notes', { meetingId: 'cloud-1' });
  assert.match(JSON.stringify(notes.content_json), /local edit/);
  await page.close();
});

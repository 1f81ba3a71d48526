// The fake backend's meeting, folder and sync routes. A route is {method, path, handle}: `path`
// is a pattern such as "/api/v1/meetings/:id" (each ":name" one percent-decoded segment) and
// `handle(ctx)` answers through ctx.send(status, body) or drops the connection with ctx.drop().
// Other fakes (school routes, for one) add their own list with `services.addBackendRoutes`.
// `store` holds the backend's copy; `failures` answers the next requests of a path with an
// error status or a dropped connection.

export function createBackendStore() {
  return {
    meetings: new Map(),
    folders: new Map(),
    transcripts: new Map(),
    // Every pushed body, in order.
    pushes: [],
    // The pages "/sync/pull" answers in order, each with its `server_time`.
    pullPages: [],
    pullCalls: 0,
    // [{method, path, status} | {method, path, drop: true}], each used once.
    failures: [],
    serverTime: '2026-03-02T09:30:00Z',
  };
}

function compile(pattern) {
  const names = [];
  const source = pattern.replace(/:([a-zA-Z]+)/g, (_, name) => {
    names.push(name);
    return '([^/]+)';
  });
  const regex = new RegExp(`^${source}$`);
  return (path) => {
    const match = regex.exec(path);
    if (!match) return null;
    return Object.fromEntries(names.map((name, i) => [name, decodeURIComponent(match[i + 1])]));
  };
}

// Answers the request from the first matching route; false when none matched.
export async function dispatch(routes, ctx) {
  const failure = ctx.store.failures.findIndex(
    (f) => f.method === ctx.method && f.path === ctx.path,
  );
  if (failure >= 0) {
    const [f] = ctx.store.failures.splice(failure, 1);
    if (f.drop) ctx.drop();
    else ctx.send(f.status, { error: 'failure on demand' });
    return true;
  }
  for (const route of routes) {
    if (route.method !== ctx.method) continue;
    route.match ??= compile(route.path);
    const params = route.match(ctx.path);
    if (!params) continue;
    await route.handle({ ...ctx, params });
    return true;
  }
  return false;
}

const listRecord = (m) => ({
  id: m.id,
  title: m.title,
  created_at: m.created_at,
  updated_at: m.updated_at,
  is_private: false,
  transcript_count: m.transcript_count ?? 0,
  status: m.status ?? 'completed',
});

export function meetingRoutes(store) {
  const meeting = (ctx) => {
    const found = store.meetings.get(ctx.params.id);
    if (!found) ctx.send(404, { error: 'Meeting not found' });
    return found;
  };
  return [
    {
      method: 'GET',
      path: '/api/v1/meetings',
      handle: (ctx) => ctx.send(200, [...store.meetings.values()].map(listRecord)),
    },
    {
      method: 'GET',
      path: '/api/v1/meetings/search',
      handle: (ctx) => {
        const query = (ctx.query.get('query') ?? '').toLowerCase();
        const hits = [...store.transcripts.values()]
          .filter((t) => query && t.transcript.toLowerCase().includes(query))
          .map((t) => ({
            id: t.meeting_id,
            title: store.meetings.get(t.meeting_id)?.title ?? '',
            matchContext: t.transcript,
            timestamp: t.timestamp,
          }));
        ctx.send(200, hits);
      },
    },
    {
      method: 'PUT',
      path: '/api/v1/meetings/:id',
      handle: (ctx) => {
        const found = meeting(ctx);
        if (!found) return;
        Object.assign(found, ctx.body ?? {});
        ctx.send(200, listRecord(found));
      },
    },
    {
      method: 'PATCH',
      path: '/api/v1/meetings/:id/speakers',
      handle: (ctx) => {
        const found = meeting(ctx);
        if (!found) return;
        found.speaker_names = {
          ...(found.speaker_names ?? {}),
          ...(ctx.body?.speaker_names ?? {}),
        };
        ctx.send(200, { speaker_names: found.speaker_names });
      },
    },
    {
      method: 'DELETE',
      path: '/api/v1/meetings/:id',
      handle: (ctx) => {
        if (!meeting(ctx)) return;
        store.meetings.delete(ctx.params.id);
        ctx.send(200, { deleted: true });
      },
    },
    {
      method: 'GET',
      path: '/api/v1/folders',
      handle: (ctx) =>
        ctx.send(
          200,
          [...store.folders.values()].sort((a, b) => a.position - b.position),
        ),
    },
    {
      method: 'GET',
      path: '/api/v1/folders/meetings',
      handle: (ctx) => {
        const all = {};
        for (const folder of store.folders.values())
          all[folder.id] = [...store.meetings.values()]
            .filter((m) => m.folder_id === folder.id)
            .map(listRecord);
        ctx.send(200, all);
      },
    },
    {
      method: 'PUT',
      path: '/api/v1/folders/reorder',
      handle: (ctx) => {
        for (const { id, position } of ctx.body?.items ?? []) {
          const folder = store.folders.get(id);
          if (folder) folder.position = position;
        }
        ctx.send(200, { ok: true });
      },
    },
    {
      method: 'POST',
      path: '/api/v1/folders',
      handle: (ctx) => {
        const { id, name, color } = ctx.body ?? {};
        const folder = {
          id,
          name,
          color,
          tag: String(name)
            .toLowerCase()
            .replace(/[^a-z0-9]+/g, '-'),
          position: store.folders.size + 1,
        };
        store.folders.set(id, folder);
        ctx.send(201, folder);
      },
    },
    {
      method: 'PUT',
      path: '/api/v1/folders/:id',
      handle: (ctx) => {
        const folder = store.folders.get(ctx.params.id);
        if (!folder) return ctx.send(404, { error: 'Folder not found' });
        Object.assign(folder, ctx.body ?? {});
        ctx.send(200, folder);
      },
    },
    {
      method: 'DELETE',
      path: '/api/v1/folders/:id',
      handle: (ctx) => {
        if (!store.folders.delete(ctx.params.id))
          return ctx.send(404, { error: 'Folder not found' });
        ctx.send(200, { deleted: true });
      },
    },
    {
      method: 'GET',
      path: '/api/v1/folders/:id/meetings',
      handle: (ctx) =>
        ctx.send(
          200,
          [...store.meetings.values()].filter((m) => m.folder_id === ctx.params.id).map(listRecord),
        ),
    },
  ];
}

export function syncRoutes(store) {
  const push = (ctx) => {
    store.pushes.push(ctx.body);
    for (const m of ctx.body?.meetings ?? []) store.meetings.set(m.id, { ...m });
    for (const t of ctx.body?.transcripts ?? []) store.transcripts.set(t.id, { ...t });
    for (const f of ctx.body?.folders ?? []) store.folders.set(f.id, { ...f });
    ctx.send(200, { accepted: (ctx.body?.meetings ?? []).length });
  };
  // The page after the one whose `server_time` is the request's `since` (the first page for
  // any other cursor); a page with `drop` set has its connection dropped, retries included.
  const pull = (ctx) => {
    store.pullCalls += 1;
    const since = ctx.body?.since;
    const at = store.pullPages.findIndex((p) => p.server_time === since);
    const page = store.pullPages[at + 1];
    if (!page) return ctx.send(200, { has_more: false, server_time: since ?? store.serverTime });
    if (page.drop) return ctx.drop();
    const { drop: _drop, ...body } = page;
    ctx.send(200, { has_more: false, ...body });
  };
  return [
    { method: 'POST', path: '/api/v1/sync/push', handle: push },
    { method: 'POST', path: '/sync/push', handle: push },
    { method: 'POST', path: '/api/v1/sync/pull', handle: pull },
    { method: 'POST', path: '/sync/pull', handle: pull },
  ];
}

// The backend's school routes for browser tests: the school sync ("/sync/school/pull" answering
// the queued pages, "/sync/school/push" recording each body) and the "/school/…" REST paths
// over an in-memory store, with a log of every request. `createSchoolRoutes` gives the route
// handler to plug into another fake backend; `startFakeSchoolBackend` serves it alone on
// 127.0.0.1 together with "/health".
import { createServer } from 'node:http';

const PREFIX = '/api/v1';

async function readBody(request) {
  let text = '';
  for await (const chunk of request) text += chunk;
  try {
    return text ? JSON.parse(text) : null;
  } catch {
    return text;
  }
}

function send(request, response, status, body) {
  response.writeHead(status, {
    'Access-Control-Allow-Origin': request.headers.origin ?? '*',
    'Content-Type': 'application/json',
  });
  response.end(body === undefined ? '' : JSON.stringify(body));
}

function cors(request, response) {
  if (request.method !== 'OPTIONS') return false;
  response.writeHead(204, {
    'Access-Control-Allow-Origin': request.headers.origin ?? '*',
    'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE',
    'Access-Control-Allow-Headers': 'content-type, accept, x-api-key, authorization, x-request-id',
    'Access-Control-Max-Age': '600',
  });
  response.end();
  return true;
}

const now = () => new Date().toISOString();
let counter = 0;
const newId = (kind) => `${kind}-fake-${++counter}`;

export function createSchoolRoutes() {
  const state = {
    // Pages "/sync/school/pull" answers in turn; once empty, an empty last page.
    pullPages: [],
    // The body of every push, in order.
    pushes: [],
    // Set to answer every school route with this status.
    failWith: null,
    classes: new Map(),
    exceptions: new Map(),
    alarms: new Set(),
    catalog: { schools: [], terms: [], courses: [], instructors: [] },
    log: [],
  };

  const emptyPage = () => ({
    schools: [],
    terms: [],
    courses: [],
    instructors: [],
    classes: [],
    class_exceptions: [],
    class_alarm_log: [],
    folders: [],
    server_time: now(),
    has_more: false,
  });

  // Answers true when the request was a school route.
  async function handle(request, response, body) {
    const url = new URL(request.url, 'http://fake');
    if (
      !url.pathname.startsWith(`${PREFIX}/school/`) &&
      !url.pathname.startsWith(`${PREFIX}/sync/school/`)
    )
      return false;
    const path = url.pathname.slice(PREFIX.length);
    const parts = path.split('/').slice(1).map(decodeURIComponent);
    state.log.push({
      method: request.method,
      path,
      query: Object.fromEntries(url.searchParams),
      body,
    });
    if (state.failWith) {
      send(request, response, state.failWith, { detail: 'failing on request' });
      return true;
    }
    const ok = (value) => send(request, response, 200, value);
    const missing = () => send(request, response, 404, { detail: 'Class not found' });
    const { method } = request;

    if (path === '/sync/school/pull' && method === 'POST')
      return (ok(state.pullPages.shift() ?? emptyPage()), true);
    if (path === '/sync/school/push' && method === 'POST') {
      state.pushes.push(body);
      const accepted = Object.values(body ?? {}).reduce((n, list) => n + (list?.length ?? 0), 0);
      return (ok({ server_time: now(), accepted }), true);
    }

    // /school/classes[/{id}[/exceptions[/cancel]|/alarms]]
    if (parts[0] === 'school' && parts[1] === 'classes') {
      const id = parts[2];
      if (!id && method === 'GET') return (ok([...state.classes.values()]), true);
      if (!id && method === 'POST') {
        const row = {
          ...body,
          id: body?.id ?? newId('class'),
          created_at: now(),
          updated_at: now(),
        };
        state.classes.set(row.id, row);
        return (ok(row), true);
      }
      const row = state.classes.get(id);
      if (parts.length === 3) {
        if (method === 'GET') return (row ? ok(row) : missing(), true);
        if (!row) return (missing(), true);
        if (method === 'PUT') {
          Object.assign(row, body, { updated_at: now() });
          return (ok(row), true);
        }
        if (method === 'DELETE') {
          state.classes.delete(id);
          return (
            ok({
              deleted: true,
              folder_deleted: url.searchParams.get('delete_folder') === 'true',
            }),
            true
          );
        }
      }
      if (parts[3] === 'exceptions' && method === 'GET')
        return (ok([...state.exceptions.values()].filter((e) => e.class_id === id)), true);
      if (parts[3] === 'exceptions' && parts[4] === 'cancel' && method === 'POST') {
        const made = {
          ...body,
          id: body?.id ?? newId('classexc'),
          class_id: id,
          kind: 'cancel',
          created_at: now(),
        };
        state.exceptions.set(made.id, made);
        return (ok(made), true);
      }
      if (parts[3] === 'alarms') {
        const key = `${id}#${url.searchParams.get('occurrence_date') ?? body?.occurrence_date}#${url.searchParams.get('alarm_kind') ?? body?.alarm_kind}`;
        if (method === 'GET') return (ok(state.alarms.has(key)), true);
        state.alarms.add(key);
        return (send(request, response, 204), true);
      }
    }
    if (path === '/school/exceptions/reschedule' && method === 'POST') {
      const made = {
        ...body,
        id: body?.id ?? newId('classexc'),
        kind: 'reschedule',
        created_at: now(),
      };
      state.exceptions.set(made.id, made);
      return (ok(made), true);
    }
    if (parts[0] === 'school' && parts[1] === 'exceptions' && parts[2] && method === 'DELETE') {
      state.exceptions.delete(parts[2]);
      return (send(request, response, 204), true);
    }
    // /school/catalog/{kind} and /school/catalog/schools/{id}/{kind}
    if (parts[0] === 'school' && parts[1] === 'catalog') {
      const kind = parts.length === 3 ? parts[2] : parts[4];
      const list = state.catalog[kind];
      if (!list) return (send(request, response, 404, {}), true);
      if (method === 'GET') {
        const query = (url.searchParams.get('query') ?? '').toLowerCase();
        const schoolId = parts[3];
        return (
          ok(
            list.filter(
              (row) =>
                (!schoolId || row.school_id === schoolId) &&
                JSON.stringify(row).toLowerCase().includes(query),
            ),
          ),
          true
        );
      }
      const row = {
        ...body,
        id: body?.id ?? newId(kind.replace(/s$/, '')),
        created_at: now(),
        updated_at: now(),
      };
      list.push(row);
      return (ok(row), true);
    }
    send(request, response, 404, { detail: 'No such school route' });
    return true;
  }

  return { state, handle };
}

export async function startFakeSchoolBackend() {
  const routes = createSchoolRoutes();
  const server = createServer(async (request, response) => {
    if (cors(request, response)) return;
    const body = await readBody(request);
    if (request.url === '/health') return send(request, response, 200, { status: 'ok' });
    if (await routes.handle(request, response, body)) return;
    send(request, response, 404, {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    ...routes,
    origin: `http://127.0.0.1:${server.address().port}`,
    async stop() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// The backend's school routes for the fake backend (fake_backend.mjs route lists): the school
// sync ("/sync/school/pull" answering the queued pages, "/sync/school/push" recording each
// body) and the "/school/…" REST paths over an in-memory store, with a log of every request.
const PREFIX = '/api/v1';

const now = () => new Date().toISOString();
let counter = 0;
const newId = (kind) => `${kind}-fake-${++counter}`;

export function createSchoolState() {
  return {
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
    // {method, path (without the API prefix), query, body} of every school request.
    log: [],
  };
}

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

export function schoolRoutes(state) {
  // Every school route logs its request and fails on demand before it answers.
  const route = (method, path, answer) => ({
    method,
    path: `${PREFIX}${path}`,
    handle: (ctx) => {
      state.log.push({
        method,
        path: ctx.path.slice(PREFIX.length),
        query: Object.fromEntries(ctx.query),
        body: ctx.body,
      });
      if (state.failWith) return ctx.send(state.failWith, { detail: 'failing on request' });
      return answer(ctx);
    },
  });
  const missing = (ctx) => ctx.send(404, { detail: 'Class not found' });
  const withClass = (answer) => (ctx) => {
    const row = state.classes.get(ctx.params.id);
    return row ? answer(ctx, row) : missing(ctx);
  };
  const alarmKey = (ctx) =>
    `${ctx.params.id}#${ctx.query.get('occurrence_date') ?? ctx.body?.occurrence_date}#${
      ctx.query.get('alarm_kind') ?? ctx.body?.alarm_kind
    }`;
  const catalogList = (ctx) => state.catalog[ctx.params.kind];
  const searchCatalog = (ctx) => {
    const list = catalogList(ctx);
    if (!list) return ctx.send(404, {});
    const query = (ctx.query.get('query') ?? '').toLowerCase();
    const schoolId = ctx.params.school;
    ctx.send(
      200,
      list.filter(
        (row) =>
          (!schoolId || row.school_id === schoolId) &&
          JSON.stringify(row).toLowerCase().includes(query),
      ),
    );
  };
  const addToCatalog = (ctx) => {
    const list = catalogList(ctx);
    if (!list) return ctx.send(404, {});
    const row = {
      ...ctx.body,
      id: ctx.body?.id ?? newId(ctx.params.kind.replace(/s$/, '')),
      created_at: now(),
      updated_at: now(),
    };
    list.push(row);
    ctx.send(200, row);
  };
  const exception = (kind, extra) => (ctx) => {
    const made = {
      ...ctx.body,
      id: ctx.body?.id ?? newId('classexc'),
      ...extra(ctx),
      kind,
      created_at: now(),
    };
    state.exceptions.set(made.id, made);
    ctx.send(200, made);
  };

  return [
    route('POST', '/sync/school/pull', (ctx) =>
      ctx.send(200, state.pullPages.shift() ?? emptyPage()),
    ),
    route('POST', '/sync/school/push', (ctx) => {
      state.pushes.push(ctx.body);
      const accepted = Object.values(ctx.body ?? {}).reduce(
        (n, list) => n + (list?.length ?? 0),
        0,
      );
      ctx.send(200, { server_time: now(), accepted });
    }),
    route('GET', '/school/classes', (ctx) => ctx.send(200, [...state.classes.values()])),
    route('POST', '/school/classes', (ctx) => {
      const row = {
        ...ctx.body,
        id: ctx.body?.id ?? newId('class'),
        created_at: now(),
        updated_at: now(),
      };
      state.classes.set(row.id, row);
      ctx.send(200, row);
    }),
    route(
      'GET',
      '/school/classes/:id',
      withClass((ctx, row) => ctx.send(200, row)),
    ),
    route(
      'PUT',
      '/school/classes/:id',
      withClass((ctx, row) => {
        Object.assign(row, ctx.body, { updated_at: now() });
        ctx.send(200, row);
      }),
    ),
    route(
      'DELETE',
      '/school/classes/:id',
      withClass((ctx) => {
        state.classes.delete(ctx.params.id);
        ctx.send(200, {
          deleted: true,
          folder_deleted: ctx.query.get('delete_folder') === 'true',
        });
      }),
    ),
    route('GET', '/school/classes/:id/exceptions', (ctx) =>
      ctx.send(
        200,
        [...state.exceptions.values()].filter((e) => e.class_id === ctx.params.id),
      ),
    ),
    route(
      'POST',
      '/school/classes/:id/exceptions/cancel',
      exception('cancel', (ctx) => ({ class_id: ctx.params.id })),
    ),
    route('GET', '/school/classes/:id/alarms', (ctx) =>
      ctx.send(200, state.alarms.has(alarmKey(ctx))),
    ),
    route('POST', '/school/classes/:id/alarms', (ctx) => {
      state.alarms.add(alarmKey(ctx));
      ctx.send(204);
    }),
    route(
      'POST',
      '/school/exceptions/reschedule',
      exception('reschedule', () => ({})),
    ),
    route('DELETE', '/school/exceptions/:id', (ctx) => {
      state.exceptions.delete(ctx.params.id);
      ctx.send(204);
    }),
    route('GET', '/school/catalog/:kind', searchCatalog),
    route('POST', '/school/catalog/:kind', addToCatalog),
    route('GET', '/school/catalog/schools/:school/:kind', searchCatalog),
    route('POST', '/school/catalog/schools/:school/:kind', addToCatalog),
  ];
}

// The backend's dictation page routes for browser tests, to plug into the fake backend with
// `services.addBackendRoutes(routes)`: the history paged by limit and offset, and the personal
// dictionary, over the in-memory `store`.
const PREFIX = '/api/v1/dictation';

export function createDictationRoutes() {
  const store = {
    // Newest first.
    history: [],
    dictionary: [],
    deleted: [],
  };
  let counter = 0;
  const routes = [
    {
      method: 'GET',
      path: `${PREFIX}/history`,
      handle: (ctx) => {
        const limit = Number(ctx.query.get('limit') ?? 50);
        const offset = Number(ctx.query.get('offset') ?? 0);
        const more = offset + limit < store.history.length;
        ctx.send(200, {
          items: store.history.slice(offset, offset + limit),
          has_more: more,
          next_offset: more ? offset + limit : null,
        });
      },
    },
    {
      method: 'DELETE',
      path: `${PREFIX}/history/:id`,
      handle: (ctx) => {
        store.history = store.history.filter((item) => item.id !== ctx.params.id);
        store.deleted.push(ctx.params.id);
        ctx.send(204);
      },
    },
    {
      method: 'GET',
      path: `${PREFIX}/dictionary`,
      handle: (ctx) => ctx.send(200, store.dictionary),
    },
    {
      method: 'POST',
      path: `${PREFIX}/dictionary`,
      handle: (ctx) => {
        const entries = (ctx.body?.entries ?? []).map((entry) => ({
          id: `word-${++counter}`,
          word: entry.word,
          replacement: entry.replacement ?? null,
          source: entry.source ?? 'manual',
          created_at: new Date().toISOString(),
          deleted_at: null,
        }));
        store.dictionary = [
          ...entries,
          ...store.dictionary.filter(
            (old) => !entries.some((e) => e.word.toLowerCase() === old.word.toLowerCase()),
          ),
        ];
        ctx.send(200, { entries });
      },
    },
    {
      method: 'DELETE',
      path: `${PREFIX}/dictionary/:id`,
      handle: (ctx) => {
        store.dictionary = store.dictionary.filter((entry) => entry.id !== ctx.params.id);
        store.deleted.push(ctx.params.id);
        ctx.send(204);
      },
    },
  ];
  return { store, routes };
}

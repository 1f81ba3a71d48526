import type { ActionItem, ActionItemService } from '../types';

export interface HybridDeps {
  local: ActionItemService;
  cloud: ActionItemService;
  // Fails closed: a meeting whose privacy is unknown counts as private.
  isMeetingPrivate: (meetingId: string) => boolean;
  // Signed in and online.
  isCloudAvailable: () => boolean;
}

export interface HybridActionItemService extends ActionItemService {
  // Whether an item stays on this computer: its meeting is known and private.
  isLocalOnly(itemId: string): boolean;
}

// Chooses per call between this computer and the backend: a private meeting's items never
// leave the computer; everything else goes to the backend first and to this computer when
// that fails.
export function createHybridActionItemService(deps: HybridDeps): HybridActionItemService {
  const { local, cloud } = deps;
  const meetings = new Map<string, string>();
  const remember = (items: ActionItem[]) => {
    for (const item of items) if (item.meetingId) meetings.set(item.id, item.meetingId);
    return items;
  };
  const isLocalOnly = (itemId: string) => {
    const meetingId = meetings.get(itemId);
    return meetingId !== undefined && deps.isMeetingPrivate(meetingId);
  };
  async function cloudThenLocal<T>(
    name: string,
    onCloud: () => Promise<T>,
    onLocal: () => Promise<T>,
  ): Promise<T> {
    try {
      return await onCloud();
    } catch (error) {
      console.warn(`[HybridActionItemService] Cloud ${name} failed, trying local:`, error);
      return onLocal();
    }
  }
  // The backend's failure stands while the cloud is available; otherwise this computer works.
  async function cloudUnlessAvailable<T>(
    name: string,
    onCloud: () => Promise<T>,
    onLocal: () => Promise<T>,
  ): Promise<T> {
    try {
      return await onCloud();
    } catch (error) {
      if (deps.isCloudAvailable()) throw error;
      console.warn(`[HybridActionItemService] Cloud ${name} failed, trying local:`, error);
      return onLocal();
    }
  }
  const byMeeting = <T>(
    name: string,
    meetingId: string,
    run: (s: ActionItemService) => Promise<T>,
  ) =>
    deps.isMeetingPrivate(meetingId)
      ? run(local)
      : cloudThenLocal(
          name,
          () => run(cloud),
          () => run(local),
        );
  const byItem = <T>(name: string, itemId: string, run: (s: ActionItemService) => Promise<T>) =>
    isLocalOnly(itemId)
      ? run(local)
      : cloudThenLocal(
          name,
          () => run(cloud),
          () => run(local),
        );
  // The items getAll answers: the backend's, with the private meetings' local ones added.
  async function listAll(): Promise<{ items: ActionItem[]; cloudFailed: boolean }> {
    const localItems = await local.getAll();
    let cloudItems: ActionItem[];
    try {
      cloudItems = await cloud.getAll();
    } catch (error) {
      console.warn('[HybridActionItemService] Cloud getAll failed, trying local:', error);
      return { items: remember(localItems), cloudFailed: true };
    }
    const cloudIds = new Set(cloudItems.map((item) => item.id));
    const privateLocal = localItems.filter(
      (item) => item.meetingId && deps.isMeetingPrivate(item.meetingId) && !cloudIds.has(item.id),
    );
    return { items: remember([...cloudItems, ...privateLocal]), cloudFailed: false };
  }
  async function split(
    name: string,
    itemIds: string[],
    run: (s: ActionItemService, ids: string[]) => Promise<void>,
  ) {
    const localIds = itemIds.filter(isLocalOnly);
    const rest = itemIds.filter((id) => !isLocalOnly(id));
    await Promise.all([
      localIds.length ? run(local, localIds) : Promise.resolve(),
      rest.length
        ? cloudThenLocal(
            name,
            () => run(cloud, rest),
            () => run(local, rest),
          )
        : Promise.resolve(),
    ]);
  }

  return {
    isLocalOnly,
    async add(input) {
      const item =
        input.meetingId && deps.isMeetingPrivate(input.meetingId)
          ? await local.add(input)
          : await cloudThenLocal(
              'add',
              () => cloud.add(input),
              () => local.add(input),
            );
      remember([item]);
      return item;
    },
    getAll: async () => (await listAll()).items,
    getByMeeting: async (meetingId) =>
      remember(await byMeeting('getByMeeting', meetingId, (s) => s.getByMeeting(meetingId))),
    // The open items of the set getAll answers, so the badge counts what the list shows.
    async getOpenCount() {
      const { items, cloudFailed } = await listAll();
      if (cloudFailed) return local.getOpenCount();
      return items.filter((item) => !item.isCompleted).length;
    },
    toggleCompleted: (id) => byItem('toggleCompleted', id, (s) => s.toggleCompleted(id)),
    toggleFlagged: (id) => byItem('toggleFlagged', id, (s) => s.toggleFlagged(id)),
    setPriority: (id, priority) => byItem('setPriority', id, (s) => s.setPriority(id, priority)),
    setDueDate: (id, dueDate) => byItem('setDueDate', id, (s) => s.setDueDate(id, dueDate)),
    delete: (id) => byItem('delete', id, (s) => s.delete(id)),
    extract: (meetingId) =>
      deps.isMeetingPrivate(meetingId)
        ? local.extract(meetingId)
        : cloudUnlessAvailable(
            'extract',
            () => cloud.extract(meetingId),
            () => local.extract(meetingId),
          ),
    scan: (meetingId) =>
      deps.isMeetingPrivate(meetingId)
        ? local.scan(meetingId)
        : cloudUnlessAvailable(
            'scan',
            () => cloud.scan(meetingId),
            () => local.scan(meetingId),
          ),
    acceptReviewed: (input) =>
      byMeeting('acceptReviewed', input.meetingId, (s) => s.acceptReviewed(input)),
    getExtractedCount: (meetingId) =>
      byMeeting('getExtractedCount', meetingId, (s) => s.getExtractedCount(meetingId)),
    generateBriefing: (mode) =>
      cloudUnlessAvailable(
        'generateBriefing',
        () => cloud.generateBriefing(mode),
        () => local.generateBriefing(mode),
      ),
    generateDailyBriefing: (mode) =>
      cloudUnlessAvailable(
        'generateDailyBriefing',
        () => cloud.generateDailyBriefing(mode),
        () => local.generateDailyBriefing(mode),
      ),
    getBriefingMode: () =>
      cloudThenLocal(
        'getBriefingMode',
        () => cloud.getBriefingMode(),
        () => local.getBriefingMode(),
      ),
    setBriefingMode: (mode) =>
      cloudThenLocal(
        'setBriefingMode',
        () => cloud.setBriefingMode(mode),
        () => local.setBriefingMode(mode),
      ),
    bulkComplete: (ids) => split('bulkComplete', ids, (s, part) => s.bulkComplete(part)),
    bulkDelete: (ids) => split('bulkDelete', ids, (s, part) => s.bulkDelete(part)),
  };
}

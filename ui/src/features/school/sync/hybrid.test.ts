import { describe, expect, it, vi } from 'vitest';
import { BackendHealth } from '../../../services/backendHealth';
import { CloudApiError } from '../../../services/cloudApiError';
import type { RequestOptions } from '../../../services/cloudClient';
import { LocalSchoolService } from '../api';
import { CloudSchoolService } from './cloudApi';
import { HybridSchool } from './hybrid';

const classRow = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  folder_id: `folder-of-${id}`,
  name: 'Physics',
  starts_on: '2026-01-05',
  ends_on: '2026-03-16',
  weekly_slots: '[]',
  reminder_minutes_before: 10,
  ...extra,
});

type Answer = (path: string, options: RequestOptions) => unknown;

function setUp(
  answer: Answer = () => {
    throw new TypeError('Failed to fetch');
  },
) {
  const requests: Array<{ path: string; options: RequestOptions }> = [];
  const request = vi.fn(async (path: string, options: RequestOptions = {}) => {
    requests.push({ path, options });
    return answer(path, options);
  });
  const commands: Array<{ command: string; args?: Record<string, unknown> }> = [];
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    commands.push({ command, args });
    switch (command) {
      case 'api_school_create_class':
        return classRow('class-local');
      case 'api_school_get_class':
        return args?.classId === 'class-local' ? classRow('class-local') : null;
      case 'api_school_list_classes':
        return [classRow('class-local')];
      case 'api_school_has_alarm_fired':
        return true;
      case 'api_school_cancel_occurrence':
        return { id: 'classexc-local', class_id: args?.classId, kind: 'cancel' };
      default:
        return null;
    }
  });
  const health = new BackendHealth({
    baseUrl: 'http://127.0.0.1:1',
    fetch: vi.fn(),
    now: () => 0,
  });
  const local = new LocalSchoolService(invoke);
  const hybrid = new HybridSchool(local, new CloudSchoolService(request, local), health);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  return { hybrid, requests, commands, health };
}

describe('HybridSchool', () => {
  it('with the backend down creates locally, warns once and then reads locally without a request', async () => {
    const { hybrid, requests, health } = setUp();
    const created = await hybrid.createClass({
      name: 'Physics',
      startsOn: '2026-01-05',
      endsOn: '2026-03-16',
      weeklySlots: [],
      reminderMinutesBefore: 10,
    });
    expect(created.id).toBe('class-local');
    expect(console.warn).toHaveBeenCalledTimes(1);
    expect(String(vi.mocked(console.warn).mock.calls[0]![0])).toBe(
      '[HybridSchool] cloud createClass failed; continuing offline (local already persisted):',
    );
    expect(health.isHealthy()).toBe(false);
    expect(requests).toHaveLength(1);
    expect((await hybrid.listClasses()).map((c) => c.id)).toEqual(['class-local']);
    expect(requests).toHaveLength(1);
  });

  it('mirrors a creation under the local id and folder', async () => {
    const { hybrid, requests, health } = setUp((_path, options) => ({
      ...classRow('class-local'),
      ...(options.body as object),
    }));
    await hybrid.createClass({
      name: 'Physics',
      startsOn: '2026-01-05',
      endsOn: '2026-03-16',
      weeklySlots: [],
      reminderMinutesBefore: 10,
    });
    expect(requests[0]!.path).toBe('/school/classes');
    expect(requests[0]!.options.body).toMatchObject({
      id: 'class-local',
      folder_id: 'folder-of-class-local',
      weekly_slots: '[]',
    });
    expect(health.isHealthy()).toBe(true);
  });

  it('mirrors a cancellation under the local exception id, the class id encoded in the path', async () => {
    const { hybrid, requests } = setUp(() => ({ id: 'classexc-local', kind: 'cancel' }));
    await hybrid.cancelOccurrence('class/1 ?', '2026-03-02', 0);
    expect(requests[0]!.path).toBe('/school/classes/class%2F1%20%3F/exceptions/cancel');
    expect(requests[0]!.options.body).toEqual({
      id: 'classexc-local',
      original_date: '2026-03-02',
      slot_index: 0,
      reason: null,
    });
  });

  it('a failed backend read falls back to the local answer and marks the backend down', async () => {
    const { hybrid, health, commands } = setUp(() => {
      throw new CloudApiError(503, 'Service Unavailable', 'down');
    });
    expect((await hybrid.listClasses()).map((c) => c.id)).toEqual(['class-local']);
    expect(commands.map((c) => c.command)).toEqual(['api_school_list_classes']);
    expect(health.isHealthy()).toBe(false);
  });

  it.each([
    ['a class only here answers the local one', 'class-local', 'class-local'],
    ['a class nowhere answers null', 'class-gone', null],
  ])('getClass after a backend 404: %s', async (_name, id, found) => {
    const { hybrid, health } = setUp(() => {
      throw new CloudApiError(404, 'Not Found', 'no class');
    });
    expect((await hybrid.getClass(id))?.id ?? null).toBe(found);
    expect(health.isHealthy()).toBe(true);
  });

  it('hasAlarmFired asks the local log when the backend says not fired', async () => {
    const { hybrid, requests } = setUp(() => false);
    expect(await hybrid.hasAlarmFired('class-1', '2026-03-02', 'start')).toBe(true);
    expect(requests[0]!.path).toBe('/school/classes/class-1/alarms');
    expect(requests[0]!.options.params).toEqual({
      occurrence_date: '2026-03-02',
      alarm_kind: 'start',
    });
  });

  it('runs the timetable import natively', async () => {
    const { hybrid, requests, commands } = setUp();
    await hybrid.importScheduleFromImage([1, 2], 'image/png');
    expect(requests).toHaveLength(0);
    expect(commands).toEqual([
      {
        command: 'api_school_import_schedule_from_image',
        args: { imageBytes: [1, 2], mediaType: 'image/png', apiKey: null },
      },
    ]);
  });
});

describe('CloudSchoolService', () => {
  it('leaves an absent query and limit out of the URL', async () => {
    const { hybrid, requests } = setUp(() => []);
    await hybrid.listTerms('school-1');
    await hybrid.listTerms('school-1', 'fall', 5);
    expect(requests.map((r) => r.options.params)).toEqual([
      { query: undefined, limit: undefined },
      { query: 'fall', limit: 5 },
    ]);
  });
});

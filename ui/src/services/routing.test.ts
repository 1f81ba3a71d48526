import { describe, expect, it, vi } from 'vitest';
import { routeLocalOrCloud, withCloudFallback, withCloudMirror } from './routing';

function health(initial = true) {
  let healthy = initial;
  const marks: boolean[] = [];
  return {
    marks,
    isHealthy: () => healthy,
    mark: (value: boolean) => {
      healthy = value;
      marks.push(value);
    },
  };
}

const ok = (value: string) => vi.fn(() => Promise.resolve(value));
const failing = (message: string) => vi.fn(() => Promise.reject(new Error(message)));

describe('routeLocalOrCloud', () => {
  it.each([
    [{ isPrivate: true, isSignedIn: true, isOnline: true }, 'local'],
    [{ isPrivate: false, isSignedIn: false, isOnline: true }, 'local'],
    [{ isPrivate: false, isSignedIn: true, isOnline: false }, 'local'],
    [{ isPrivate: false, isSignedIn: true, isOnline: true }, 'cloud'],
  ])('%j goes %s', async (context, route) => {
    await expect(routeLocalOrCloud(context, ok('cloud'), ok('local'))).resolves.toBe(route);
  });

  it('does not fall back when the cloud call fails', async () => {
    const local = ok('local');
    const context = { isPrivate: false, isSignedIn: true, isOnline: true };
    await expect(routeLocalOrCloud(context, failing('down'), local)).rejects.toThrow('down');
    expect(local).not.toHaveBeenCalled();
  });
});

describe('withCloudFallback', () => {
  it('answers the cloud and marks the backend healthy', async () => {
    const marks = health();
    const local = ok('local');
    await expect(withCloudFallback(ok('cloud'), local, 'list', marks)).resolves.toBe('cloud');
    expect(marks.marks).toEqual([true]);
    expect(local).not.toHaveBeenCalled();
  });

  it('on a cloud failure logs, marks unhealthy and answers local', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const marks = health();
    await expect(withCloudFallback(failing('down'), ok('local'), 'list', marks)).resolves.toBe(
      'local',
    );
    expect(marks.marks).toEqual([false]);
    expect(warn).toHaveBeenCalledWith(
      '[HybridSchool] cloud list failed, falling back to local:',
      expect.any(Error),
    );
  });

  it('skips the cloud while the backend is marked unhealthy', async () => {
    const cloud = ok('cloud');
    await expect(withCloudFallback(cloud, ok('local'), 'list', health(false))).resolves.toBe(
      'local',
    );
    expect(cloud).not.toHaveBeenCalled();
  });
});

describe('withCloudMirror', () => {
  it('answers the local result after mirroring it', async () => {
    const marks = health();
    const cloud = ok('cloud');
    await expect(withCloudMirror(ok('local'), cloud, 'create', marks)).resolves.toBe('local');
    expect(cloud).toHaveBeenCalledTimes(1);
    expect(marks.marks).toEqual([true]);
  });

  it('a failed mirror marks unhealthy and still answers local', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const marks = health();
    await expect(withCloudMirror(ok('local'), failing('down'), 'create', marks)).resolves.toBe(
      'local',
    );
    expect(marks.marks).toEqual([false]);
    expect(warn).toHaveBeenCalledWith(
      '[HybridSchool] cloud create failed; continuing offline (local already persisted):',
      expect.any(Error),
    );
  });

  it('a local failure is the result and nothing is mirrored', async () => {
    const marks = health();
    const cloud = ok('cloud');
    await expect(withCloudMirror(failing('disk full'), cloud, 'create', marks)).rejects.toThrow(
      'disk full',
    );
    expect(cloud).not.toHaveBeenCalled();
    expect(marks.marks).toEqual([]);
  });
});

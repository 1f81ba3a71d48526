import { describe, expect, it, vi } from 'vitest';
import type { AppEdition } from './edition';
import { Transport } from './transport';

const make = (edition: AppEdition, online = true) =>
  new Transport({ edition, isOnline: () => online });

describe('Transport', () => {
  it.each<[AppEdition, string, string, string]>([
    ['hybrid', 'local', 'cloud', 'local'],
    ['cloud', 'cloud', 'cloud', 'cloud'],
  ])(
    '%s edition: starts %s; after cloud then local: %s, %s',
    (edition, initial, afterCloud, afterLocal) => {
      const log = vi.spyOn(console, 'log').mockImplementation(() => {});
      const transport = make(edition);
      expect(transport.getTransportMode()).toBe(initial);
      transport.setTransportMode('cloud');
      expect(transport.getTransportMode()).toBe(afterCloud);
      transport.setTransportMode('local');
      expect(transport.getTransportMode()).toBe(afterLocal);
      expect(log).toHaveBeenCalledWith('🔄 Transport mode set to: cloud');
      if (edition === 'cloud') {
        expect(log).toHaveBeenCalledWith(
          '[Transport] Cloud-only edition — ignoring request to switch to local mode',
        );
      }
    },
  );

  it('keeps the private flags of the meetings each read returned', () => {
    const transport = make('hybrid');
    transport.recordMeetingPrivacy([
      { id: 'a', is_private: true },
      { id: 'b', is_private: true },
    ]);
    transport.recordMeetingPrivacy([{ id: 'a', is_private: false }]);
    expect(['a', 'b', 'never-seen'].map((id) => transport.isMeetingPrivate(id))).toEqual([
      false,
      true,
      true,
    ]);
  });

  it('reads the local record of an unlisted meeting and fails closed', async () => {
    const records: Record<string, boolean | undefined | Error> = {
      local: false,
      secret: true,
      broken: new Error('database locked'),
    };
    const readLocalPrivacy = vi.fn(async (id: string) => {
      const record = records[id];
      if (record instanceof Error) throw record;
      return record;
    });
    const transport = new Transport({ edition: 'hybrid', isOnline: () => true, readLocalPrivacy });
    expect(await transport.resolveMeetingPrivacy('local')).toBe(false);
    expect(await transport.resolveMeetingPrivacy('secret')).toBe(true);
    expect(await transport.resolveMeetingPrivacy('broken')).toBe(true);
    expect(await transport.resolveMeetingPrivacy('cloud-only')).toBe(false);
    // Remembered after the first read.
    expect(transport.isMeetingPrivate('local')).toBe(false);
    await transport.resolveMeetingPrivacy('local');
    expect(readLocalPrivacy).toHaveBeenCalledTimes(4);
    expect(await make('hybrid').resolveMeetingPrivacy('x')).toBe(true);
  });

  it('never reports a meeting private in the cloud edition', () => {
    const transport = make('cloud');
    transport.recordMeetingPrivacy([{ id: 'a', is_private: true }]);
    expect(transport.isMeetingPrivate('a')).toBe(false);
  });

  it.each([
    [false, true, false],
    [true, false, false],
    [true, true, true],
  ])('signed in %s, online %s: cloud available %s', (signedIn, online, available) => {
    const transport = make('hybrid', online);
    transport.setSignedIn(signedIn);
    expect(transport.isCloudAvailable()).toBe(available);
  });
});

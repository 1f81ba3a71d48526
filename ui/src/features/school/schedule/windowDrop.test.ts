import { describe, expect, it } from 'vitest';
import { toDragDropEvent, type DragDropEvent } from '../../../services/fileDrop';
import { handleWindowDrop } from './windowDrop';

function run(event: DragDropEvent, read: (path: string) => Promise<Uint8Array>) {
  const log: unknown[] = [];
  const done = handleWindowDrop(event, {
    setDragging: (on) => log.push(['dragging', on]),
    setError: (text) => log.push(['error', text]),
    readFile: (path) => (log.push(['read', path]), read(path)),
    take: (file, bytes) => log.push(['take', file.name, file.type, [...bytes]]),
  });
  return done.then(() => log);
}

const bytes = () => Promise.resolve(Uint8Array.from([1, 2, 3]));

describe('a file dropped on the window', () => {
  it.each<[string, DragDropEvent, unknown[]]>([
    ['enter highlights', { type: 'enter', paths: [] }, [['dragging', true]]],
    ['over highlights', { type: 'over', paths: [] }, [['dragging', true]]],
    ['leave clears', { type: 'leave', paths: [] }, [['dragging', false]]],
    ['cancel clears', { type: 'cancel', paths: [] }, [['dragging', false]]],
    ['a drop without paths does nothing more', { type: 'drop', paths: [] }, [['dragging', false]]],
    [
      'the first path is read and taken with its type and name',
      { type: 'drop', paths: ['/home/ada/Week.PNG', '/home/ada/b.jpg'] },
      [
        ['dragging', false],
        ['read', '/home/ada/Week.PNG'],
        ['error', null],
        ['take', 'Week.PNG', 'image/png', [1, 2, 3]],
      ],
    ],
    [
      'another type is refused without reading',
      { type: 'drop', paths: ['/home/ada/anim.gif'] },
      [
        ['dragging', false],
        ['error', 'Please use a PNG, JPEG, or WebP image.'],
      ],
    ],
  ])('%s', async (_, event, expected) => {
    expect(await run(event, bytes)).toEqual(expected);
  });

  it('a refused read shows its cause and takes nothing', async () => {
    const log = await run({ type: 'drop', paths: ['/home/ada/a.webp'] }, () =>
      Promise.reject(new Error('forbidden path: /home/ada/a.webp')),
    );
    expect(log).toEqual([
      ['dragging', false],
      ['read', '/home/ada/a.webp'],
      ['error', 'Failed to read dropped file: forbidden path: /home/ada/a.webp'],
    ]);
  });

  it.each([
    [
      { type: 'drop', paths: ['/a.png', 3] },
      { type: 'drop', paths: ['/a.png'] },
    ],
    [{ type: 'enter' }, { type: 'enter', paths: [] }],
    [{ type: 'dragging' }, null],
    [null, null],
  ])('the shell event %j reads as %j', (payload, expected) => {
    expect(toDragDropEvent(payload)).toEqual(expected);
  });
});

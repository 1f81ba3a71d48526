import { describe, expect, it } from 'vitest';
import {
  anchorCorrection,
  rowAt,
  rowOffsets,
  scrollTopFor,
  visibleRange,
} from './transcriptWindow';

// Rows of 10, 20, 30, 40 and 50 px: tops 0, 10, 30, 60, 100; 150 in all.
const offsets = rowOffsets(5, (i) => (i + 1) * 10);
const none = rowOffsets(0, () => 10);

describe('transcript window', () => {
  it('adds the heights up into row tops and a total', () => {
    expect([...offsets]).toEqual([0, 10, 30, 60, 100, 150]);
    expect([...none]).toEqual([0]);
  });

  it.each([
    ['above the list', -5, 0],
    ['the first pixel', 0, 0],
    ['the last pixel of a row', 29.5, 1],
    ['the top of a row', 30, 2],
    ['inside the last row', 120, 4],
    ['below the list', 500, 4],
  ])('finds the row under a position: %s', (_name, y, row) => {
    expect(rowAt(offsets, y)).toBe(row);
  });

  it.each([
    ['the top, no overscan', 0, 25, 0, { first: 0, last: 2 }],
    ['a viewport ending on a row boundary', 0, 30, 0, { first: 0, last: 2 }],
    ['the middle, one overscan row', 35, 30, 1, { first: 1, last: 5 }],
    ['overscan clamped at both ends', 60, 200, 3, { first: 0, last: 5 }],
    ['scrolled past the end', 400, 50, 0, { first: 4, last: 5 }],
    ['a viewport not laid out yet', 0, 0, 0, { first: 0, last: 1 }],
  ])('draws the rows in view: %s', (_name, top, height, overscan, range) => {
    expect(visibleRange(offsets, top, height, overscan)).toEqual(range);
  });

  it('draws nothing of an empty list', () => {
    expect(visibleRange(none, 0, 800, 6)).toEqual({ first: 0, last: 0 });
    expect(scrollTopFor(none, 3, 0, 800)).toBe(0);
  });

  it.each([
    ['a row in view stays put', 2, 20, 50, 20],
    ['a row above comes to the top', 1, 60, 40, 10],
    ['a row below comes to the bottom', 3, 0, 50, 50],
    ['a row taller than the view is aligned at its top', 4, 0, 30, 100],
    ['the end of the list is not passed', 4, 0, 80, 70],
    ['an index past the end means the last row', 9, 0, 80, 70],
  ])('scrolls a row into view: %s', (_name, index, top, height, next) => {
    expect(scrollTopFor(offsets, index, top, height)).toBe(next);
  });

  it('moves the view by the changes of the rows above the first in view only', () => {
    const changes = [
      { index: 0, delta: 12 },
      { index: 2, delta: -4 },
      { index: 3, delta: 30 },
      { index: 7, delta: 5 },
    ];
    expect(anchorCorrection(changes, 3)).toBe(8);
    expect(anchorCorrection(changes, 0)).toBe(0);
    expect(anchorCorrection([], 5)).toBe(0);
  });
});

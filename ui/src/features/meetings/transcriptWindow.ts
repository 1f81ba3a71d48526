// Window arithmetic for the transcript's virtual list: rows of varying height, each known by
// measurement once drawn and by an estimate before.

// Where each row starts: `offsets[i]` is the top of row i, `offsets[count]` the total height.
export function rowOffsets(count: number, heightOf: (index: number) => number): Float64Array {
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) offsets[i + 1] = (offsets[i] as number) + heightOf(i);
  return offsets;
}

// The row under the vertical position `y` (clamped to the list).
export function rowAt(offsets: Float64Array, y: number): number {
  const count = offsets.length - 1;
  if (count <= 0) return 0;
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if ((offsets[mid] as number) <= y) low = mid;
    else high = mid - 1;
  }
  return low;
}

// The rows to draw, `first` up to but not including `last`, for a viewport of `height` pixels
// scrolled to `top`, with `overscan` extra rows on each side.
export function visibleRange(
  offsets: Float64Array,
  top: number,
  height: number,
  overscan: number,
): { first: number; last: number } {
  const count = offsets.length - 1;
  if (count <= 0) return { first: 0, last: 0 };
  const start = rowAt(offsets, Math.max(0, top));
  const end = rowAt(offsets, Math.max(0, top + Math.max(height, 0) - 1));
  return { first: Math.max(0, start - overscan), last: Math.min(count, end + 1 + overscan) };
}

// The scroll position that brings row `index` fully into view with the least movement (none
// when it already is); a row taller than the viewport is aligned at its top.
export function scrollTopFor(
  offsets: Float64Array,
  index: number,
  top: number,
  height: number,
): number {
  const count = offsets.length - 1;
  if (count <= 0) return 0;
  const row = Math.min(Math.max(index, 0), count - 1);
  const rowTop = offsets[row] as number;
  const rowBottom = offsets[row + 1] as number;
  const limit = Math.max(0, (offsets[count] as number) - height);
  let next = top;
  if (rowTop < top || rowBottom - rowTop > height) next = rowTop;
  else if (rowBottom > top + height) next = rowBottom - height;
  return Math.min(Math.max(next, 0), limit);
}

// How far to move the scroll position when rows changed height, so that what is in view stays
// where it is: the sum of the changes of the rows above `anchor`, the first row in view.
export function anchorCorrection(
  changes: ReadonlyArray<{ index: number; delta: number }>,
  anchor: number,
): number {
  let shift = 0;
  for (const { index, delta } of changes) if (index < anchor) shift += delta;
  return shift;
}

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import {
  anchorCorrection,
  rowAt,
  rowOffsets,
  scrollTopFor,
  visibleRange,
} from './transcriptWindow';

// Before the scroller is laid out (and where nothing is, as in tests) the viewport is taken as
// this high.
const FALLBACK_VIEWPORT_PX = 800;
const OVERSCAN_ROWS = 6;

export interface VirtualRowsWindow {
  first: number;
  last: number;
  // The top of row `first` and the height of all rows.
  top: number;
  total: number;
  onScroll: (top: number) => void;
  // The ref of each drawn row's element, which carries `data-key`.
  measure: (element: HTMLElement | null) => void;
}

// Draws only the rows near the viewport of `scroller`. Rows are known by their keys; a drawn
// row's measured height replaces `estimate` and stays known while its key does. When rows above
// the view change height the scroll position moves with them, so the view does not jump. Each
// new `reveal` request scrolls the row with its key into view.
export function useVirtualRows(
  scroller: RefObject<HTMLElement | null>,
  keys: readonly string[],
  estimate: (index: number) => number,
  reveal: { key: string } | null = null,
): VirtualRowsWindow {
  const [heights, setHeights] = useState<ReadonlyMap<string, number>>(() => new Map());
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(FALLBACK_VIEWPORT_PX);

  const offsets = rowOffsets(keys.length, (i) => heights.get(keys[i] as string) ?? estimate(i));
  const latest = useRef({ keys, offsets, heights });
  useLayoutEffect(() => {
    latest.current = { keys, offsets, heights };
  });

  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setViewport(el.clientHeight || FALLBACK_VIEWPORT_PX));
    observer.observe(el);
    return () => observer.disconnect();
  }, [scroller]);

  const observed = useRef(new Set<HTMLElement>());
  const rowObserver = useRef<ResizeObserver | null>(null);
  useEffect(() => {
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => {
      const { keys: current, offsets: before, heights: known } = latest.current;
      const index = new Map(current.map((key, i) => [key, i]));
      const next = new Map(known);
      const changes: { index: number; delta: number }[] = [];
      for (const entry of entries) {
        const target = entry.target as HTMLElement;
        const key = target.dataset['key'];
        const at = key === undefined ? undefined : index.get(key);
        if (key === undefined || at === undefined || !target.isConnected) continue;
        const height = target.offsetHeight;
        if (height === known.get(key)) continue;
        next.set(key, height);
        const was = (before[at + 1] as number) - (before[at] as number);
        if (height !== was) changes.push({ index: at, delta: height - was });
      }
      if (next.size === known.size && !changes.length) return;
      latest.current = { ...latest.current, heights: next };
      setHeights(next);
      const el = scroller.current;
      const shift = el ? anchorCorrection(changes, rowAt(before, el.scrollTop)) : 0;
      if (el && shift) {
        el.scrollTop += shift;
        setScrollTop(el.scrollTop);
      }
    });
    rowObserver.current = observer;
    for (const element of observed.current) observer.observe(element);
    return () => {
      observer.disconnect();
      rowObserver.current = null;
    };
  }, [scroller]);
  // Rows scrolled out of the window are no longer watched.
  useLayoutEffect(() => {
    for (const element of observed.current) {
      if (element.isConnected) continue;
      rowObserver.current?.unobserve(element);
      observed.current.delete(element);
    }
  });

  const measure = useCallback((element: HTMLElement | null) => {
    if (!element || observed.current.has(element)) return;
    observed.current.add(element);
    rowObserver.current?.observe(element);
  }, []);

  // Each new request scrolls its row into view.
  useEffect(() => {
    const el = scroller.current;
    const index = reveal ? latest.current.keys.indexOf(reveal.key) : -1;
    if (!el || index < 0) return;
    const height = el.clientHeight || FALLBACK_VIEWPORT_PX;
    const top = scrollTopFor(latest.current.offsets, index, el.scrollTop, height);
    if (top === el.scrollTop) return;
    setScrollTop(top);
    el.scrollTo?.({ top, behavior: 'smooth' });
  }, [reveal, scroller]);

  const { first, last } = visibleRange(offsets, scrollTop, viewport, OVERSCAN_ROWS);
  return {
    first,
    last,
    top: offsets[first] as number,
    total: offsets[keys.length] as number,
    onScroll: setScrollTop,
    measure,
  };
}

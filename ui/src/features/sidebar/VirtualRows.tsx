import { useEffect, useRef, useState, type ReactNode } from 'react';

export const ROW_HEIGHT = 72;
const OVERSCAN = 4;

// A scrolling list that renders only the rows in view (plus a few), each `ROW_HEIGHT` high.
export function VirtualRows<T>({
  items,
  render,
  label,
  testId,
}: {
  items: readonly T[];
  render: (item: T, index: number) => ReactNode;
  label: string;
  testId?: string;
}) {
  const box = useRef<HTMLDivElement | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(ROW_HEIGHT * 8);
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setHeight(el.clientHeight || ROW_HEIGHT * 8));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(items.length, Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN);
  return (
    <div
      ref={box}
      className="virtual-rows"
      role="list"
      aria-label={label}
      data-testid={testId}
      onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
    >
      <div className="virtual-rows-space" style={{ height: items.length * ROW_HEIGHT }}>
        {items.slice(first, last).map((item, i) => (
          <div
            key={first + i}
            role="listitem"
            className="virtual-row"
            style={{ top: (first + i) * ROW_HEIGHT, height: ROW_HEIGHT }}
          >
            {render(item, first + i)}
          </div>
        ))}
      </div>
    </div>
  );
}

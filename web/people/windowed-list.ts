// Long lists draw only the rows in view: rows have one fixed height, spacers stand in for the rest.
import { useEffect, useRef, useState } from 'preact/hooks';

export const ROW_HEIGHT = 60;
const OVERSCAN = 6;

export interface ListWindow {
  ref: { current: HTMLUListElement | null };
  start: number;
  end: number;
  before: number;
  after: number;
  onScroll: () => void;
}

export function visibleRange(count: number, scrollTop: number, height: number, rowHeight = ROW_HEIGHT, overscan = OVERSCAN): { start: number; end: number } {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + Math.max(height, rowHeight)) / rowHeight) + overscan);
  return { start: Math.min(first, count), end: Math.max(last, Math.min(first, count)) };
}

export function useListWindow(count: number, rowHeight = ROW_HEIGHT, overscan = OVERSCAN): ListWindow {
  const ref = useRef<HTMLUListElement | null>(null);
  const [view, setView] = useState({ top: 0, height: 800 });
  const read = () => {
    const el = ref.current;
    // Changes under a pixel are noise from fractional layout, not a new range.
    if (el) setView((old) => (Math.abs(old.top - el.scrollTop) < 1 && Math.abs(old.height - el.clientHeight) < 1 ? old : { top: el.scrollTop, height: el.clientHeight }));
  };
  useEffect(() => {
    read();
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(read);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref.current]);
  const { start, end } = visibleRange(count, view.top, view.height, rowHeight, overscan);
  return { ref, start, end, before: start * rowHeight, after: (count - end) * rowHeight, onScroll: read };
}

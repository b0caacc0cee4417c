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

export function visibleRange(count: number, scrollTop: number, height: number, rowHeight = ROW_HEIGHT): { start: number; end: number } {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN);
  const last = Math.min(count, Math.ceil((scrollTop + Math.max(height, rowHeight)) / rowHeight) + OVERSCAN);
  return { start: Math.min(first, count), end: Math.max(last, Math.min(first, count)) };
}

export function useListWindow(count: number): ListWindow {
  const ref = useRef<HTMLUListElement | null>(null);
  const [view, setView] = useState({ top: 0, height: 800 });
  const read = () => {
    const el = ref.current;
    if (el) setView((old) => (old.top === el.scrollTop && old.height === el.clientHeight ? old : { top: el.scrollTop, height: el.clientHeight }));
  };
  useEffect(() => {
    read();
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(read);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref.current]);
  const { start, end } = visibleRange(count, view.top, view.height);
  return { ref, start, end, before: start * ROW_HEIGHT, after: (count - end) * ROW_HEIGHT, onScroll: read };
}

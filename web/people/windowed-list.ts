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
    if (!el) return;
    const top = el.scrollTop;
    const height = el.clientHeight;
    // The screen draws again only when the rows in range change, not for every pixel scrolled:
    // a redraw per scroll event redid the whole screen each frame.
    setView((old) => {
      const before = visibleRange(count, old.top, old.height, rowHeight, overscan);
      const after = visibleRange(count, top, height, rowHeight, overscan);
      return before.start === after.start && before.end === after.end && Math.abs(old.height - height) < 1 ? old : { top, height };
    });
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

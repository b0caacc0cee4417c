// Long lists draw only the rows in view: rows have one fixed height, spacers stand in for the rest.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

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

/**
 * Whether the drawn rows still cover the view at `top`: the rows in view and half the overscan
 * either side lie inside them. Only when they do not is the range drawn again around the view
 * with the whole overscan, so a steady scroll redraws every few rows; moving the range with
 * every row that entered or left (its two edges at different scroll positions) redrew the
 * list in most frames.
 */
export function coversView(drawn: { start: number; end: number }, count: number, top: number, height: number, rowHeight = ROW_HEIGHT, overscan = OVERSCAN): boolean {
  const needed = visibleRange(count, top, height, rowHeight, Math.floor(overscan / 2));
  return needed.start >= drawn.start && needed.end <= drawn.end;
}

/**
 * `from`: what the rows are (a search query, say); when it changes the list shows its first rows
 * again, in the same drawing, rather than the old scroll position's rows of the new list and
 * then, once the scroll position follows, the first ones.
 */
export function useListWindow(count: number, rowHeight = ROW_HEIGHT, overscan = OVERSCAN, from?: unknown): ListWindow {
  const ref = useRef<HTMLUListElement | null>(null);
  const origin = useRef({ from, generation: 0 });
  // The last scroll position a scroll event or a resize reported: asking the element instead
  // forced a layout inside the keystroke (after the rows changed, of all the new rows; before,
  // of the search box's new text), a second layout pass beside the frame's own.
  const seenTop = useRef(0);
  if (origin.current.from !== from) {
    origin.current = { from, generation: origin.current.generation + 1 };
    // Back to the top now, while the old rows are still in the document and laid out: only the
    // search box's new text is laid out for it. Scrolling once the new rows were in (a layout
    // effect) laid out all of them inside the keystroke's script.
    const el = ref.current;
    if (el && seenTop.current !== 0) {
      el.scrollTop = 0;
      seenTop.current = 0;
    }
  }
  const generation = origin.current.generation;
  const [view, setView] = useState({ top: 0, height: 800, generation });
  const topOf = (v: typeof view) => (v.generation === origin.current.generation ? v.top : 0);
  const read = () => {
    const el = ref.current;
    if (!el) return;
    const top = el.scrollTop;
    seenTop.current = top;
    const height = el.clientHeight;
    // The screen draws again only when the drawn rows no longer cover the view, not for every
    // pixel scrolled: a redraw per scroll event redid the whole screen each frame.
    setView((old) => {
      const drawn = visibleRange(count, topOf(old), old.height, rowHeight, overscan);
      return coversView(drawn, count, top, height, rowHeight, overscan) && Math.abs(old.height - height) < 1 ? old : { top, height, generation: origin.current.generation };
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
  const { start, end } = visibleRange(count, topOf(view), view.height, rowHeight, overscan);
  return { ref, start, end, before: start * rowHeight, after: (count - end) * rowHeight, onScroll: read };
}

/**
 * The key of the drawn row at `index` while rows `start` to `end` are drawn: its slot, so that a
 * new set of rows (the next search result) rewrites the texts of the drawn elements instead of
 * building every row again, and a scroll moves the rows that left one edge to the other.
 */
export function slotKey(index: number, start: number, end: number): number {
  return index % Math.max(1, end - start);
}

/**
 * Rows keyed by slot show someone else in the same element when the rows change under them; a
 * focused row control is then handed to the row that now shows the one it was on, when that row
 * is drawn, as an element keyed by the person would have kept the focus. `attr` names the row's
 * identity attribute. Call it while drawing the list, before the rows change.
 */
export function useFocusFollowsRow(ref: { current: HTMLElement | null }, attr: string): void {
  const held = useRef<{ id: string; control: number } | null>(null);
  held.current = null;
  const list = ref.current;
  const active = typeof document === 'undefined' ? null : document.activeElement;
  if (list && active && list.contains(active)) {
    const row = active.closest(`[${attr}]`);
    const id = row?.getAttribute(attr);
    if (row && id) held.current = { id, control: [...row.querySelectorAll('button')].indexOf(active as HTMLButtonElement) };
  }
  useLayoutEffect(() => {
    const was = held.current;
    const el = ref.current;
    if (!was || !el) return;
    if (document.activeElement?.closest(`[${attr}]`)?.getAttribute(attr) === was.id) return;
    const home = [...el.querySelectorAll(`[${attr}]`)].find((row) => row.getAttribute(attr) === was.id);
    const control = home?.querySelectorAll('button')[Math.max(0, was.control)];
    control?.focus({ preventScroll: true });
  });
}

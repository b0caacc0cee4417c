// Frame-time figures of a page: requestAnimationFrame deltas while a list scrolls at a steady speed.
import type { Page } from 'playwright-core';

export interface FrameFigures {
  frames: number;
  medianMs: number;
  p95Ms: number;
  worstMs: number;
  over50: number;
  rows: number;
}

export function percentile(sorted: number[], p: number): number {
  if (sorted.length === 0) return 0;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] as number;
}

/** Scrolls `selector` by `pxPerSecond` for `seconds`, one step per animation frame. */
export async function scrollFrames(page: Page, selector: string, rowSelector: string, seconds: number, pxPerSecond: number): Promise<FrameFigures> {
  const deltas = await page.evaluate(
    ([sel, secs, speed]) =>
      new Promise<number[]>((done) => {
        const box = document.querySelector(sel as string) as HTMLElement;
        const out: number[] = [];
        let last = performance.now();
        const end = last + (secs as number) * 1000;
        const step = (now: number) => {
          out.push(now - last);
          // Reads first, then one write: reading the box after moving it would force a layout
          // inside the step, a cost of this harness that a wheel or a drag does not have.
          const next = box.scrollTop + ((speed as number) * (now - last)) / 1000;
          box.scrollTop = next + box.clientHeight >= box.scrollHeight - 1 ? 0 : next;
          last = now;
          if (now < end) requestAnimationFrame(step);
          else done(out.slice(1));
        };
        requestAnimationFrame(step);
      }),
    [selector, seconds, pxPerSecond] as const,
  );
  const sorted = [...deltas].sort((a, b) => a - b);
  return {
    frames: deltas.length,
    medianMs: percentile(sorted, 50),
    p95Ms: percentile(sorted, 95),
    worstMs: sorted[sorted.length - 1] ?? 0,
    over50: deltas.filter((d) => d > 50).length,
    rows: await page.locator(rowSelector).count(),
  };
}

export const fmt = (n: number) => n.toFixed(1);

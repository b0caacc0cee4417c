// Time to first render in chromium: from navigation start to the first frame that shows the
// sign-in screen, and with a stored session the main shell; ten starts each, with the page's own
// phase marks (module evaluated, restore done, first draw).
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, it } from 'vitest';
import { enrolledRecord, startHarness, storedDocument, type Harness } from '../browser/support/harness';
import { PAGE_MARKS } from '../../shell/page-timing';
import { fmt, percentile } from './frames';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => h?.close());

/** Page time (ms since navigation start) of the first frame drawn with `selector` present. */
async function firstFrameWith(page: Page, selector: string): Promise<number> {
  await page.addInitScript((sel) => {
    const w = window as unknown as { __drawnAt?: number };
    const look = () => {
      if (document.querySelector(sel)) requestAnimationFrame(() => (w.__drawnAt = performance.now()));
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }, selector);
  await page.goto(`${h.origin}/index.html?sp_locale=en`);
  await page.waitForFunction(() => (window as unknown as { __drawnAt?: number }).__drawnAt !== undefined, undefined, { timeout: 20_000 });
  return page.evaluate(() => (window as unknown as { __drawnAt: number }).__drawnAt);
}

const summary = (times: number[]) => {
  const sorted = [...times].sort((a, b) => a - b);
  return `median ${fmt(percentile(sorted, 50))} ms, worst ${fmt(sorted[sorted.length - 1] ?? 0)} ms`;
};

async function starts(label: string, selector: string, before: () => Promise<void>): Promise<void> {
  const times: number[] = [];
  const phases = new Map<string, number[]>();
  for (let i = 0; i < 10; i++) {
    await before();
    const page = await h.host.openPage(h.context, 'main');
    times.push(await firstFrameWith(page, selector));
    await page.waitForFunction((name) => performance.getEntriesByName(name, 'mark').length > 0, PAGE_MARKS.firstDraw, { timeout: 20_000 });
    const marks = await page.evaluate((names) => names.map((n) => performance.getEntriesByName(n, 'mark')[0]?.startTime ?? NaN), Object.values(PAGE_MARKS));
    Object.values(PAGE_MARKS).forEach((name, k) => phases.set(name, [...(phases.get(name) ?? []), marks[k] ?? NaN]));
    await page.close();
  }
  console.log(`${label}: ${summary(times)} (10 starts)`);
  for (const [name, values] of phases) console.log(`  ${name}: ${summary(values)}`);
}

it('first render', async () => {
  await starts('sign-in screen', '.sp-signin-card', async () => {
    h.host.document = null;
  });
  const record = await enrolledRecord(h, 'ana@acme.test');
  await starts('main shell with a stored session', '[data-testid="softphone-shell"]', async () => {
    h.host.document = storedDocument(record);
  });
});

// Recents with 5 000 service records: steady scrolling for 10 s, and the time to draw the list.
import { afterAll, beforeAll, it } from 'vitest';
import { enrolledRecord, startHarness, storedDocument, type Harness } from '../browser/support/harness';
import { fmt, scrollFrames } from './frames';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => h?.close());

it('scrolls 5 000 recents', async () => {
  const now = Date.now();
  const calls = Array.from({ length: 5000 }, (_, i) => ({
    id: `c${i}`,
    peer: `+55119${String(80000000 + i).padStart(8, '0')}`,
    startedAt: new Date(now - i * 600_000).toISOString(),
    direction: i % 3 === 0 ? 'outbound' : 'inbound',
    durationSeconds: i % 5 === 0 ? 0 : 30 + (i % 400),
    disposition: i % 5 === 0 ? 'no_answer' : 'answered',
    via: i % 7 === 0 ? { displayName: 'Sales', kind: 'queue' } : undefined,
  }));
  h.service.override({ method: 'GET', path: '/api/me/calls', status: 200, body: { calls } });
  h.host.document = storedDocument(await enrolledRecord(h, 'ana@acme.test'));
  const page = await h.open({ query: 'sp_locale=en' });
  await page.getByTestId('softphone-shell').waitFor({ timeout: 20_000 });
  const drawn = await page.evaluate(
    () =>
      new Promise<number>((done) => {
        const start = performance.now();
        (document.querySelector('[data-nav="history"]') as HTMLElement).click();
        const check = () => {
          if (document.querySelectorAll('[data-testid="softphone-history-list"] [data-entry]').length > 0) requestAnimationFrame(() => done(performance.now() - start));
          else requestAnimationFrame(check);
        };
        check();
      }),
  );
  const figures = await scrollFrames(page, '[data-testid="softphone-history-list"]', '[data-testid="softphone-history-list"] [data-entry]', 10, 1500);
  console.log(
    `recents 5000: tab to drawn list ${fmt(drawn)} ms; scroll 10 s at 1500 px/s: ${figures.frames} frames, median ${fmt(figures.medianMs)} ms, ` +
      `p95 ${fmt(figures.p95Ms)} ms, worst ${fmt(figures.worstMs)} ms, ${figures.over50} frames over 50 ms, ${figures.rows} rows rendered`,
  );
  await page.close();
});

// The Team tab with 5 000 people: steady scrolling for 10 s, one ranked search per keystroke, and a
// presence snapshot of 5 000 colleagues applied and drawn.
import { afterAll, beforeAll, it } from 'vitest';
import { enrolledRecord, startHarness, storedDocument, type Harness } from '../browser/support/harness';
import { fmt, scrollFrames, type FrameFigures } from './frames';
import { describeCost, frameCost, hotFunctions, traced } from './trace';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => h?.close());

const LIST = '[data-testid="softphone-contacts-list"]';

it('scrolls, searches and takes a presence snapshot over 5 000 people', async () => {
  h.service.people.phoneBook = Array.from({ length: 5000 }, (_, i) => ({ id: `p${i}`, name: `Person ${String(i).padStart(4, '0')} Silva`, number: String(300000 + i) }));
  h.host.document = storedDocument(await enrolledRecord(h, 'ana@acme.test'));
  const page = await h.open({ query: 'sp_locale=en' });
  await page.getByTestId('softphone-shell').waitFor({ timeout: 20_000 });
  await page.locator('[data-nav="contacts"]').click();
  await page.getByTestId('softphone-segment-contacts').click();
  await page.locator(`${LIST} .pp-row`).first().waitFor();
  // The same frames with nothing scrolling: what the machine itself allows the page.
  const idle = await scrollFrames(page, LIST, `${LIST} .pp-row`, 5, 0);
  const figures = await scrollFrames(page, LIST, `${LIST} .pp-row`, 10, 1500);
  // The same scroll for 5 s under a trace: where each frame's time goes.
  let tracedFigures: FrameFigures | null = null;
  const events = await traced(page, async () => {
    tracedFigures = await scrollFrames(page, LIST, `${LIST} .pp-row`, 5, 1500);
  });
  const traceFrames = (tracedFigures as FrameFigures | null)?.frames ?? 1;
  const hot = await hotFunctions(page, async () => void (await scrollFrames(page, LIST, `${LIST} .pp-row`, 5, 1500)));
  console.log(`team 5000: JavaScript self time over a 5 s scroll:\n${hot}`);
  console.log(`team 5000: traced scroll, ${traceFrames} frames in 5 s:\n${describeCost(frameCost(events, traceFrames))}`);
  const box = page.getByTestId('softphone-contacts-search');
  const keystrokes: number[] = [];
  if (process.env.VYN_BENCH_PROFILE_SEARCH) {
    const hotSearch = await hotFunctions(page, async () => {
      for (const prefix of ['p', 'pe', 'per', 'pers', 'perso', 'person', 'person 4', 'person 49', '']) {
        await box.fill(prefix);
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      }
    }, 25);
    console.log(`team 5000: JavaScript self time over 8 keystrokes:\n${hotSearch}`);
  }
  for (const prefix of ['p', 'pe', 'per', 'pers', 'perso', 'person', 'person 4', 'person 49']) {
    const ms = await page.evaluate(
      ([q]) =>
        new Promise<number>((done) => {
          const input = document.querySelector('[data-testid="softphone-contacts-search"]') as HTMLInputElement;
          const start = performance.now();
          input.value = q as string;
          input.dispatchEvent(new Event('input', { bubbles: true }));
          requestAnimationFrame(() => done(performance.now() - start));
        }),
      [prefix],
    );
    keystrokes.push(ms);
  }
  await box.fill('');
  await page.getByTestId('softphone-segment-team').click();
  const snapshot = {
    hiddenStates: [],
    colleagues: Array.from({ length: 5000 }, (_, i) => ({ extensionId: `x${i}`, number: String(300000 + i), displayName: `Person ${i}`, state: i % 3 === 0 ? 'on_call' : 'available' })),
  };
  const start = Date.now();
  h.service.feed('/api/me/team/presence/stream', `event: snapshot\ndata: ${JSON.stringify(snapshot)}\n\n`);
  await page.locator(`${LIST}[data-total="5000"]`).waitFor({ timeout: 60_000 });
  const applied = Date.now() - start;
  const sorted = [...keystrokes].sort((a, b) => a - b);
  console.log(
    `team 5000: scroll 10 s at 1500 px/s: ${figures.frames} frames, median ${fmt(figures.medianMs)} ms, p95 ${fmt(figures.p95Ms)} ms, worst ${fmt(figures.worstMs)} ms, ` +
      `${figures.over50} frames over 50 ms, ${figures.rows} rows rendered (idle page for comparison: ${idle.frames} frames in 5 s, median ${fmt(idle.medianMs)} ms, p95 ${fmt(idle.p95Ms)} ms, worst ${fmt(idle.worstMs)} ms); search per keystroke to next frame: median ${fmt(sorted[Math.floor(sorted.length / 2)] ?? 0)} ms, ` +
      `worst ${fmt(sorted[sorted.length - 1] ?? 0)} ms; presence snapshot of 5000 fed to drawn list ${applied} ms`,
  );
  await page.close();
});

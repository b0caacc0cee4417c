// The Team tab with 5 000 people: steady scrolling for 10 s, one ranked search per keystroke, and a
// presence snapshot of 5 000 colleagues applied and drawn.
import { afterAll, beforeAll, it } from 'vitest';
import { enrolledRecord, startHarness, storedDocument, type Harness } from '../browser/support/harness';
import { fmt, percentile, scrollFrames, type FrameFigures } from './frames';
import { costPerMark, describeCost, frameCost, hotFunctions, traced } from './trace';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => h?.close());

const LIST = '[data-testid="softphone-contacts-list"]';

// Typing a name, a few backspaces that widen the results again, then a number.
const KEYSTROKES = ['p', 'pe', 'per', 'pers', 'perso', 'person', 'person 4', 'person 49', 'person 4', 'person', 'pe', '3', '30', '304', '3049'];

interface Keystroke {
  query: string;
  script: number;
  frame: number;
  drawn: number;
}

const spread = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  return `median ${fmt(percentile(sorted, 50))} ms, p95 ${fmt(percentile(sorted, 95))} ms, worst ${fmt(sorted[sorted.length - 1] ?? 0)} ms`;
};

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
  if (process.env.VYN_BENCH_PROFILE_SEARCH) {
    const hotSearch = await hotFunctions(page, async () => {
      for (const prefix of [...KEYSTROKES, '']) {
        await box.fill(prefix);
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      }
    }, 25);
    console.log(`team 5000: JavaScript self time over ${KEYSTROKES.length} keystrokes:\n${hotSearch}`);
  }
  // Each keystroke: its JavaScript (the input event and the redraw it queues, to the microtask
  // after it), input to the next frame, and input to that frame drawn (a task after the frame).
  const keystrokes: Keystroke[] = [];
  const typeAll = async () => {
    for (const prefix of KEYSTROKES) {
      keystrokes.push(
        await page.evaluate(
          ([q]) =>
            new Promise<Keystroke>((done) => {
              const input = document.querySelector('[data-testid="softphone-contacts-search"]') as HTMLInputElement;
              // A mark in a trace (no cost otherwise) so a traced run can split its time per keystroke.
              console.timeStamp(`"${q as string}"`);
              const start = performance.now();
              let script = 0;
              input.value = q as string;
              input.dispatchEvent(new Event('input', { bubbles: true }));
              queueMicrotask(() => (script = performance.now() - start));
              requestAnimationFrame(() => {
                const frame = performance.now() - start;
                const channel = new MessageChannel();
                channel.port1.onmessage = () => done({ query: q as string, script, frame, drawn: performance.now() - start });
                channel.port2.postMessage(null);
              });
            }),
          [prefix],
        ),
      );
    }
  };
  if (process.env.VYN_BENCH_TRACE_SEARCH) {
    const typed = await traced(page, typeAll);
    console.log(`team 5000: traced keystrokes, per keystroke:\n${describeCost(frameCost(typed, KEYSTROKES.length))}`);
    console.log(`team 5000: traced keystrokes, each to the next (main thread self time, ms):\n${costPerMark(typed)}`);
  } else {
    await typeAll();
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
  console.log(
    `team 5000: scroll 10 s at 1500 px/s: ${figures.frames} frames, median ${fmt(figures.medianMs)} ms, p95 ${fmt(figures.p95Ms)} ms, worst ${fmt(figures.worstMs)} ms, ` +
      `${figures.over50} frames over 50 ms, ${figures.rows} rows rendered (idle page for comparison: ${idle.frames} frames in 5 s, median ${fmt(idle.medianMs)} ms, p95 ${fmt(idle.p95Ms)} ms, worst ${fmt(idle.worstMs)} ms)`,
  );
  console.log(
    `team 5000: search per keystroke (${keystrokes.length}): script ${spread(keystrokes.map((k) => k.script))}; input to next frame ${spread(keystrokes.map((k) => k.frame))}; ` +
      `input to that frame drawn ${spread(keystrokes.map((k) => k.drawn))}\n` +
      keystrokes.map((k) => `  "${k.query}": script ${fmt(k.script)}, frame ${fmt(k.frame)}, drawn ${fmt(k.drawn)} ms`).join('\n'),
  );
  console.log(`team 5000: presence snapshot of 5000 fed to drawn list ${applied} ms`);
  await page.close();
});

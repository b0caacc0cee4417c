// The cost of the texts' brand tokens on a text-heavy screen: the contacts list of 5 000 people is
// drawn again twenty times (from the other segment), timing each drawing to its next frame and counting
// how often the brand tokens are read from the computed style during one drawing.
import { afterAll, beforeAll, it } from 'vitest';
import { enrolledRecord, startHarness, storedDocument, type Harness } from '../browser/support/harness';
import { fmt, percentile } from './frames';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => h?.close());

it('draws the Team tab again twenty times and counts the brand token reads', async () => {
  h.service.people.phoneBook = Array.from({ length: 5000 }, (_, i) => ({ id: `p${i}`, name: `Person ${String(i).padStart(4, '0')} Silva`, number: String(300000 + i) }));
  h.host.document = storedDocument(await enrolledRecord(h, 'ana@acme.test'));
  const page = await h.host.openPage(h.context, 'main');
  await page.addInitScript(() => {
    const w = window as unknown as { __brandReads: number };
    w.__brandReads = 0;
    const read = CSSStyleDeclaration.prototype.getPropertyValue;
    CSSStyleDeclaration.prototype.getPropertyValue = function (this: CSSStyleDeclaration, name: string) {
      if (name === '--sp-brand-name') w.__brandReads += 1;
      return read.call(this, name);
    };
  });
  await page.goto(`${h.origin}/index.html?sp_locale=en`);
  await page.getByTestId('softphone-shell').waitFor({ timeout: 20_000 });
  await page.locator('[data-nav="contacts"]').click();
  await page.getByTestId('softphone-segment-contacts').click();
  await page.locator('[data-testid="softphone-contacts-list"] .pp-row').first().waitFor({ timeout: 60_000 });
  const runs = await page.evaluate(async () => {
    const w = window as unknown as { __brandReads: number };
    const out: { ms: number; reads: number }[] = [];
    const segment = (name: string) => document.querySelector(`[data-segment="${name}"]`) as HTMLElement;
    for (let i = 0; i < 20; i += 1) {
      segment('team').click();
      await new Promise((done) => requestAnimationFrame(done));
      const before = w.__brandReads;
      const start = performance.now();
      segment('contacts').click();
      await new Promise((done) => requestAnimationFrame(done));
      out.push({ ms: performance.now() - start, reads: w.__brandReads - before });
      await new Promise((done) => setTimeout(done, 50));
    }
    return out;
  });
  const ms = runs.map((r) => r.ms).sort((a, b) => a - b);
  const reads = runs.map((r) => r.reads).sort((a, b) => a - b);
  console.log(
    `contacts redraw (5000 people, ${runs.length} segment switches): to next frame median ${fmt(percentile(ms, 50))} ms, worst ${fmt(ms[ms.length - 1] ?? 0)} ms; ` +
      `brand token reads per drawing median ${percentile(reads, 50)}, most ${reads[reads.length - 1]}`,
  );
  await page.close();
});

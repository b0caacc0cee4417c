import { afterAll, beforeAll, expect, it } from 'vitest';
import { openBrowser, type Browser } from './support/chromium';
import { serveDist } from './support/static-server';

let browser: Browser;
let site: Awaited<ReturnType<typeof serveDist>>;

beforeAll(async () => {
  site = await serveDist();
  browser = await openBrowser();
});
afterAll(async () => {
  await browser?.close();
  await site?.close();
});

it('the built page draws into root', async () => {
  const page = await browser.context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${site.origin}/index.html`);
  await expect.poll(() => page.locator('#root > *').count()).toBeGreaterThan(0);
  expect(errors).toEqual([]);
});

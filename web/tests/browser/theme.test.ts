import { afterAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './support/harness';

const LIGHT = '#f6f6fb';
const DARK = '#0b0b12';

const opened: Harness[] = [];
afterAll(async () => {
  for (const h of opened) await h.close();
});

async function harness(colorScheme: 'light' | 'dark', reducedMotion: 'reduce' | 'no-preference' = 'no-preference'): Promise<Harness> {
  const h = await startHarness({ colorScheme, reducedMotion });
  opened.push(h);
  return h;
}

describe('themes', () => {
  it.each<[string | null, 'light' | 'dark', string, string | null]>([
    [null, 'light', LIGHT, null],
    [null, 'dark', DARK, null],
    ['system', 'dark', DARK, null],
    ['auto', 'dark', DARK, null],
    ['light', 'dark', LIGHT, 'light'],
    ['dark', 'light', DARK, 'dark'],
  ])('stored %s, system %s', async (stored, scheme, bg, attribute) => {
    const h = await harness(scheme);
    const page = await h.open({ native: false, query: 'sp_locale=en' });
    if (stored) {
      await page.evaluate((v) => localStorage.setItem('vyn.theme', v), stored);
      await page.reload();
    }
    await page.getByTestId('softphone-web-unavailable').waitFor();
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--sp-bg').trim())).toBe(bg);
    expect(await page.locator('html').getAttribute('data-theme')).toBe(attribute);
    await h.close();
    opened.pop();
  });

  it('sp_theme is stored before drawing; an unknown value leaves the stored one', async () => {
    const h = await harness('light');
    const page = await h.open({ native: false, query: 'sp_theme=dark' });
    await page.getByTestId('softphone-web-unavailable').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('vyn.theme'))).toBe('dark');
    await page.goto(`${h.origin}/index.html?sp_theme=blue&sp_locale=fr`);
    await page.getByTestId('softphone-web-unavailable').waitFor();
    expect(await page.evaluate(() => [localStorage.getItem('vyn.theme'), localStorage.getItem('tovra-softphone-locale')])).toEqual(['dark', null]);
    await h.close();
    opened.pop();
  });

  it('reduced motion takes the reduced motion values', async () => {
    const h = await harness('light', 'reduce');
    const page = await h.open({ native: false });
    await page.getByTestId('softphone-web-unavailable').waitFor();
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--sp-motion-standard').trim()).then(parseFloat)).toBe(0.1);
    await page.evaluate(() => document.documentElement.setAttribute('data-reduce-motion', 'true'));
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--sp-motion-emphasis').trim()).then(parseFloat)).toBe(0.1);
    await h.close();
    opened.pop();
  });
});

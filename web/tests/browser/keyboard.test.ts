import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { enrolledRecord, routeCompany, startHarness, storedDocument, type Harness } from './support/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
  await routeCompany(h);
});
afterAll(async () => h?.close());

/** The focused element's accessible name and whether it shows a focus ring. */
async function focused(page: Page): Promise<{ label: string; ring: boolean }> {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return { label: '', ring: false };
    const style = getComputedStyle(el);
    const label = el.getAttribute('aria-label') || (el.id ? document.querySelector(`label[for="${el.id}"]`)?.textContent : '') || el.textContent || '';
    return { label: label.trim(), ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 && el.matches(':focus-visible') };
  });
}

async function tabTo(page: Page, label: string, limit = 25): Promise<void> {
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press('Tab');
    const now = await focused(page);
    expect(now.ring, `focus ring on ${now.label}`).toBe(true);
    if (now.label === label) return;
  }
  throw new Error(`never reached ${label}`);
}

describe('keyboard only', () => {
  it('signs in from the empty screen to the onboarding cards with a visible focus ring at every step', async () => {
    h.host.document = null;
    const page = await h.open({ query: 'sp_locale=en' });
    await page.getByLabel('Email').waitFor();
    await page.keyboard.type('ana@acme.test');
    await page.keyboard.press('Enter');
    await page.getByLabel('Password', { exact: true }).waitFor();
    await expect.poll(async () => (await focused(page)).label).toBe('Password');
    await page.keyboard.type('lab-pass');
    await tabTo(page, 'Show password');
    await page.keyboard.press('Enter');
    expect(await page.getByLabel('Password', { exact: true }).getAttribute('type')).toBe('text');
    await tabTo(page, 'Sign in');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('onboarding-ready').count(), { timeout: 10_000 }).toBe(1);
    await expect.poll(async () => (await focused(page)).label).toContain('Start');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByRole('navigation', { name: 'Main navigation' }).count()).toBe(1);
    await page.close();
  });

  it('a sheet keeps the focus inside, Escape closes it and the focus goes back', async () => {
    h.host.document = storedDocument(await enrolledRecord(h, 'ana@acme.test'));
    const page = await h.open({ query: 'sp_locale=en' });
    const profile = page.getByTestId('softphone-profile');
    await profile.waitFor({ timeout: 10_000 });
    await profile.focus();
    await page.keyboard.press('Enter');
    const sheet = page.getByRole('dialog', { name: 'Account' });
    await sheet.waitFor();
    const seen = new Set<string>();
    for (let i = 0; i < 10; i += 1) {
      await page.keyboard.press('Tab');
      expect(await sheet.evaluate((el) => el.contains(document.activeElement))).toBe(true);
      seen.add((await focused(page)).label);
    }
    expect(seen.has('Close')).toBe(true);
    await page.keyboard.press('Shift+Tab');
    expect(await sheet.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    await page.keyboard.press('Escape');
    await expect.poll(() => sheet.count()).toBe(0);
    expect(await profile.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.close();
  });
});

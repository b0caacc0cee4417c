import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './support/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => h?.close());

async function toastPage(): Promise<Page> {
  const page = await h.context.newPage();
  // Time moves only when a test runs the clock, so a loaded machine cannot make a toast expire early.
  await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
  await page.clock.pauseAt(new Date('2026-01-01T00:00:01Z'));
  await page.goto(`${h.origin}/tests/browser/pages/toasts.html?sp_locale=en`);
  await expect.poll(() => page.evaluate(() => window.__toasts !== undefined)).toBe(true);
  return page;
}

const shown = (page: Page) => page.locator('.oui-toast:not(.oui-toast--leaving) .oui-toast-message').allTextContents();

describe('in-app toasts', () => {
  it('five information toasts leave the last three; the same toast twice is shown once', async () => {
    const page = await toastPage();
    await page.evaluate(() => ['1', '2', '3', '4', '5'].forEach((m) => window.__toasts?.info(m)));
    await expect.poll(() => shown(page)).toEqual(['3', '4', '5']);
    await page.evaluate(() => {
      window.__toasts?.error('Boom');
      window.__toasts?.error('Boom');
    });
    expect(await page.getByRole('alert').locator('.oui-toast').count()).toBe(1);
    await page.close();
  });

  it('a toast with an action outlives the removal of older plain ones', async () => {
    const page = await toastPage();
    await page.evaluate(() => {
      window.__toasts?.error('with retry', { retry: () => undefined });
      ['a', 'b', 'c'].forEach((m) => window.__toasts?.info(m));
    });
    await expect.poll(() => shown(page)).toEqual(['b', 'c', 'with retry']);
    await page.close();
  });

  it('expires on time, and a hover 500 ms before the end keeps it until 1.2 s after the pointer leaves', async () => {
    const page = await toastPage();
    await page.evaluate(() => window.__toasts?.info('timed'));
    await page.clock.runFor(3100);
    // The pointer's events, sent straight: the installed clock stops the page's animation frames.
    const toast = page.locator('.oui-toast', { hasText: 'timed' });
    await toast.dispatchEvent('mouseenter');
    await page.clock.runFor(5000);
    expect(await shown(page)).toEqual(['timed']);
    await toast.dispatchEvent('mouseleave');
    await page.clock.runFor(1100);
    expect(await shown(page)).toEqual(['timed']);
    await page.clock.runFor(400);
    await expect.poll(() => shown(page)).toEqual([]);
    await page.evaluate(() => window.__toasts?.success('short'));
    await page.clock.runFor(3700);
    await expect.poll(() => shown(page)).toEqual([]);
    await page.close();
  });

  it('an undo toast runs its action; a failing undo shows the undo failure', async () => {
    const page = await toastPage();
    await page.evaluate(() =>
      window.__toasts?.undo('Removed', () => {
        throw new Error('nope');
      }),
    );
    await page.getByTestId('toast-undo').click();
    await expect.poll(() => page.getByText('Could not undo that. Reload the page to see the current state.').count()).toBe(1);
    await page.close();
  });

  it('with reduced motion the undo toast shows no countdown bar and still expires on time', async () => {
    const page = await toastPage();
    await page.evaluate(() => document.documentElement.setAttribute('data-reduce-motion', 'true'));
    await page.evaluate(() => window.__toasts?.undo('Removed', () => undefined));
    const bar = page.locator('.oui-toast-countdown');
    expect(await bar.count()).toBe(1);
    expect(await bar.isVisible()).toBe(false);
    await page.clock.runFor(7900);
    expect(await shown(page)).toEqual(['Removed']);
    await page.clock.runFor(200);
    await expect.poll(() => shown(page)).toEqual([]);
    await page.close();
  });
});

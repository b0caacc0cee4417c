// The wide layout, motion at rest and reduced, and the brand and menu drawings of the shell.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { signedIn, useCallHarness } from './support/harness';

const h = useCallHarness((harness) => harness.host.reply('set_window_surface', { value: null }));

type Box = { left: number; top: number; right: number; width: number };
const box = (page: Page, selector: string): Promise<Box> =>
  page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { left: Math.round(r.left), top: Math.round(r.top), right: Math.round(r.right), width: Math.round(r.width) };
  });

/** The running animations that never end, by the element's class and the animation's name. */
const endless = (page: Page): Promise<string[]> =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.playState === 'running' && a.effect?.getTiming().iterations === Infinity)
      .map((a) => {
        const target = (a.effect as KeyframeEffect | null)?.target;
        return `${target instanceof Element ? target.className : '?'}: ${(a as CSSAnimation).animationName ?? ''}`;
      }),
  );

describe('wide window', () => {
  it('at 1024 by 700 the tabs are a rail on the left and Recents and Team split into a list and a detail', async () => {
    h.host.engine.history = [
      { id: 'leg-1', remote: 'sip:2001@pbx.test', displayName: 'Bia', direction: 'outbound', outcome: 'completed', startedAt: Math.floor(Date.now() / 1000) - 60, durationSecs: 5, sipCallId: null, note: null },
    ];
    const page = await signedIn(h, { before: (p) => p.setViewportSize({ width: 1024, height: 700 }) });
    const rail = await box(page, 'nav.sp-tabs');
    expect([rail.left, rail.width]).toEqual([0, 88]);
    const tabs = await Promise.all(['home', 'history', 'contacts'].map((id) => box(page, `nav.sp-tabs [data-nav="${id}"]`)));
    expect(tabs.map((t) => t.left)).toEqual([tabs[0]!.left, tabs[0]!.left, tabs[0]!.left]);
    expect(tabs[1]!.top).toBeGreaterThan(tabs[0]!.top);
    expect(await page.locator('nav.sp-tabs [data-nav="history"] .sp-tab-label').isVisible()).toBe(true);
    expect((await box(page, 'main.sp-content')).left).toBeGreaterThanOrEqual(88);

    for (const [tab, detail] of [
      ['history', 'desktop-recents-detail'],
      ['contacts', 'desktop-contact-detail'],
    ] as const) {
      await page.locator(`nav.sp-tabs [data-nav="${tab}"]`).click();
      await page.getByTestId(detail).waitFor();
      const list = await box(page, '.dk-split > .dk-list');
      const pane = await box(page, '.dk-split > .dk-detail');
      expect(list.width, tab).toBeGreaterThanOrEqual(320);
      expect(list.width, tab).toBeLessThanOrEqual(400);
      expect(pane.left, tab).toBeGreaterThanOrEqual(list.right);
      expect(pane.width, tab).toBeGreaterThan(300);
    }
    // A call's row opens its detail beside the list, not a sheet.
    await page.locator('nav.sp-tabs [data-nav="history"]').click();
    await page.getByTestId('softphone-row-more').first().click();
    await expect.poll(() => page.getByTestId('desktop-recents-detail').innerText()).toContain('Bia');
    expect(await page.getByTestId('softphone-sheet-row-menu').count()).toBe(0);
  });
});

describe('motion', () => {
  it('nothing repeats on the idle keypad or during a plain call; the ring animates only while ringing', async () => {
    const page = await signedIn(h);
    expect(await endless(page)).toEqual([]);
    h.host.engine.ring('r-1', 'sip:3001@pbx.test', 'Dora Lima');
    await expect.poll(() => page.getByTestId('softphone-incoming').count()).toBe(1);
    expect((await endless(page)).map((a) => a.split(': ')[1])).toEqual(expect.arrayContaining(['pm-orbit-glow']));
    await page.getByTestId('softphone-answer').click();
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    await expect.poll(() => endless(page)).toEqual([]);
  });

  it('the post-call card, which stays until it is closed, repeats nothing', async () => {
    const page = await signedIn(h, { clock: true });
    await page.keyboard.type('2001');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    await page.clock.runFor(2_000);
    await page.getByTestId('softphone-hangup').click();
    await page.getByTestId('softphone-postcall-call').waitFor();
    expect(await endless(page)).toEqual([]);
  });

  it('with reduced motion the ring effects stop, entries fade in 1 ms and spinners slow', async () => {
    const page = await signedIn(h);
    await page.evaluate(() => document.documentElement.setAttribute('data-reduce-motion', 'true'));
    const animation = (selector: string, pseudo?: string) =>
      page.locator(selector).first().evaluate((el, p) => {
        const s = getComputedStyle(el, p ?? null);
        return `${s.animationName} ${s.animationDuration}`;
      }, pseudo);
    h.host.engine.ring('r-1', 'sip:3001@pbx.test', 'Dora Lima');
    await expect.poll(() => page.getByTestId('softphone-incoming').count()).toBe(1);
    expect(await animation('.sp-round--answer', '::before')).toMatch(/^none /);
    expect(await animation('.pp-avatar--ringing', '::after')).toMatch(/^none /);
    expect(await animation('.sp-incoming')).toBe('sp-fade 0.001s');
    expect(await endless(page)).toEqual([]);
    await page.getByTestId('softphone-answer').click();
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    await page.getByTestId('softphone-dtmf').click();
    await page.getByTestId('softphone-dtmf-sheet').waitFor();
    expect([await animation('.sp-sheet'), await animation('.sp-scrim')]).toEqual(['sp-fade 0.001s', 'sp-fade 0.001s']);
    // A spinner still turns, slowly.
    await page.evaluate(() => {
      const spinner = document.createElement('span');
      spinner.className = 'sp-spinner';
      document.querySelector('.app')?.append(spinner);
    });
    expect(await animation('.sp-spinner')).toBe('sp-spin 2.4s');
  });
});

describe('shell drawings', () => {
  it('the sign-in lockup says the product word once', async () => {
    h.host.document = null;
    const page = await h.open({ query: 'sp_locale=en' });
    const lockup = page.locator('.sp-signin-hero .sp-lockup');
    await lockup.waitFor();
    expect(await lockup.innerText()).toBe('VYN');
    expect(await lockup.locator('img:visible').count()).toBe(1);
    // The wordmark image draws the mark alone: the product word is the label beside it.
    const mark = await lockup.locator('img:visible').evaluate((img: HTMLImageElement) => img.naturalWidth / img.naturalHeight);
    expect(mark).toBeCloseTo(1, 1);
  });

  it('the account sheet draws Help as a menu row like its neighbours; the About chips carry no bullets', async () => {
    const page = await signedIn(h);
    await page.getByTestId('softphone-profile').click();
    const look = (testId: string) =>
      page.getByTestId(testId).evaluate((el) => {
        const s = getComputedStyle(el);
        return { decoration: s.textDecorationLine, color: s.color, display: s.display, width: Math.round(el.getBoundingClientRect().width) };
      });
    expect(await look('softphone-menu-help')).toEqual(await look('softphone-menu-about'));
    await page.getByTestId('softphone-menu-about').click();
    const chips = await page.locator('[data-testid="softphone-about-suite"] li').evaluateAll((els) => els.map((el) => getComputedStyle(el).listStyleType));
    expect(chips.length).toBeGreaterThan(0);
    expect(new Set(chips)).toEqual(new Set(['none']));
  });
});

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { signedIn as openSignedIn, useCallHarness } from './support/harness';

const h = useCallHarness((harness) => harness.host.reply('set_window_surface', { value: null }));

const signedIn = (storage: Record<string, string> = {}): Promise<Page> =>
  openSignedIn(h, {
    before: (page) =>
      page.addInitScript((values) => {
        for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
      }, storage),
  });

async function dial(page: Page): Promise<void> {
  await page.keyboard.type('2001');
  await page.keyboard.press('Enter');
  await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
}

const surfaces = () => h.host.invokes('set_window_surface').map((c) => `${String(c.args.mode)}${c.args.onTop ? '+top' : ''}`);
const shell = (page: Page) => page.getByTestId('softphone-shell');

describe('surfaces', () => {
  it('main, then the call card, the strip and back; the strip ends with the call', async () => {
    const page = await signedIn();
    await expect.poll(() => surfaces().at(-1)).toBe('main');
    expect(h.host.invokes('set_window_surface')[0]?.args).toEqual({ mode: 'main', textScale: 1, onTop: false });
    expect(await shell(page).getAttribute('data-callui')).toBeNull();
    await dial(page);
    await expect.poll(() => surfaces().at(-1)).toBe('card');
    expect(await shell(page).getAttribute('data-surface')).toBe('card');
    expect(await shell(page).getAttribute('data-callui')).toBe('1');
    await page.getByTestId('softphone-collapse').click();
    await expect.poll(() => surfaces().at(-1)).toBe('strip+top');
    const strip = page.getByTestId('softphone-strip');
    expect(await strip.getAttribute('aria-label')).toBe('Active call');
    expect(await strip.getAttribute('data-phase')).toBe('active');
    expect(await page.getByTestId('softphone-titlebar').count()).toBe(0);
    expect(await page.getByTestId('strip-name').innerText()).toBe('2001');
    expect(await page.getByTestId('strip-time').innerText()).toMatch(/^\d\d:\d\d$/);
    await page.getByTestId('strip-mute').click();
    await expect.poll(() => page.getByTestId('strip-mute').getAttribute('aria-label')).toBe('Unmute');
    await page.getByTestId('strip-hold').click();
    await expect.poll(() => page.getByTestId('strip-hold').getAttribute('aria-pressed')).toBe('true');
    expect(await page.getByTestId('strip-line').innerText()).toContain('On hold');
    await page.getByTestId('strip-expand').click();
    await expect.poll(() => surfaces().at(-1)).toBe('card');
    await page.keyboard.press('Alt+ArrowDown');
    await expect.poll(() => surfaces().at(-1)).toBe('strip+top');
    await page.keyboard.press('Alt+ArrowUp');
    await expect.poll(() => surfaces().at(-1)).toBe('card');
    await h.host.emit('softphone://tray-action', { action: 'mini' }, 'main');
    await expect.poll(() => surfaces().at(-1)).toBe('strip+top');
    await page.getByTestId('strip-end').click();
    await expect.poll(() => surfaces().at(-1)).toBe('main');
    expect(await page.getByTestId('softphone-titlebar').count()).toBe(1);
    // Without a call the tray's mini action changes nothing.
    const sent = surfaces().length;
    await h.host.emit('softphone://tray-action', { action: 'mini' }, 'main');
    await page.waitForTimeout(300);
    expect(surfaces()).toHaveLength(sent);
  });

  it('the global transfer shortcut expands the strip', async () => {
    const page = await signedIn();
    await dial(page);
    await page.keyboard.press('Alt+ArrowDown');
    await expect.poll(() => page.getByTestId('softphone-strip').count()).toBe(1);
    await h.host.emit('softphone://shortcut', { action: 'transfer' }, 'main');
    await expect.poll(() => page.getByTestId('softphone-transfer-sheet').count()).toBe(1);
    // The host hears of the card size a moment after the sheet shows.
    await expect.poll(() => surfaces().at(-1)).toBe('card');
  });

  it.each([
    ['pinned: on top everywhere', { 'tovra-softphone-pinned': '1' }, ['main+top', 'card+top', 'strip+top']],
    ['"true" is not pinned', { 'tovra-softphone-pinned': 'true' }, ['main', 'card', 'strip+top']],
    ['mini window switch off: the strip is not on top', { 'tovra-softphone-mini-on-top': 'off' }, ['main', 'card', 'strip']],
  ])('%s', async (_name, storage, expected) => {
    const page = await signedIn(storage);
    await expect.poll(() => surfaces().at(-1)).toBe(expected[0]);
    await dial(page);
    await expect.poll(() => surfaces().at(-1)).toBe(expected[1]);
    await page.keyboard.press('Alt+ArrowDown');
    await expect.poll(() => surfaces().at(-1)).toBe(expected[2]);
  });
});

describe('title bar', () => {
  it('names the product; pin flips and is stored; minimise and close ask the window; the name drags, buttons do not', async () => {
    const page = await signedIn();
    const bar = page.getByTestId('softphone-titlebar');
    expect(await bar.innerText()).toBe('VYN Softphone');
    expect(await page.getByTestId('softphone-collapse').count()).toBe(0);
    const pin = page.getByTestId('softphone-pin');
    expect([await pin.getAttribute('aria-label'), await pin.getAttribute('aria-pressed')]).toEqual(['Keep on top', 'false']);
    await pin.click();
    await expect.poll(() => surfaces().at(-1)).toBe('main+top');
    expect(await pin.getAttribute('aria-pressed')).toBe('true');
    expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-pinned'))).toBe('1');
    await page.getByTestId('softphone-minimize').click();
    await page.getByTestId('softphone-close').click();
    await expect.poll(() => h.host.invokes('window_control').map((c) => c.args.action)).toEqual(['minimize', 'close']);
    expect(h.host.invokes('shell:window|start_dragging')).toHaveLength(0);
    await bar.locator('.pm-titlebar-name').dispatchEvent('pointerdown', { button: 0 });
    await expect.poll(() => h.host.invokes('shell:window|start_dragging')).toHaveLength(1);
  });
});

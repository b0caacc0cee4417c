import type { Page } from 'playwright-core';
import { beforeEach, describe, expect, it } from 'vitest';
import { enrolledRecord, storedDocument, useCallHarness } from './support/harness';

const h = useCallHarness();

type Binding = { action: string; accelerator: string | null; registered: boolean; error: string | null };
let bindings: Binding[];
let refuse: string | null;
let launch: boolean;

beforeEach(() => {
  bindings = [
    { action: 'answer', accelerator: 'CommandOrControl+Shift+Alt+A', registered: true, error: null },
    { action: 'end', accelerator: 'CommandOrControl+Shift+Alt+E', registered: false, error: 'Conflict' },
    { action: 'mute', accelerator: 'CommandOrControl+Shift+Alt+M', registered: true, error: null },
    { action: 'hold', accelerator: null, registered: false, error: null },
    { action: 'transfer', accelerator: 'CommandOrControl+Shift+Alt+T', registered: true, error: null },
  ];
  refuse = null;
  launch = false;
  h.host.reply('get_global_shortcuts', () => bindings);
  h.host.reply('set_global_shortcut', (args) => {
    if (refuse) throw refuse;
    const b = bindings.find((x) => x.action === args.action);
    if (b) Object.assign(b, { accelerator: String(args.accelerator), registered: true, error: null });
    return null;
  });
  h.host.reply('clear_global_shortcut', (args) => {
    const b = bindings.find((x) => x.action === args.action);
    if (b) Object.assign(b, { accelerator: null, registered: false, error: null });
    return null;
  });
  h.host.reply('get_desktop_prefs', { value: { closeToTray: true } });
  h.host.reply('set_desktop_pref', { error: 'store failed' });
  h.host.reply('get_launch_at_login', () => launch);
  h.host.reply('set_launch_at_login', (args) => {
    launch = args.enabled === true;
    return launch;
  });
  h.host.reply('set_always_on_top', { value: null });
});

async function shortcutsPage(): Promise<Page> {
  h.host.document = storedDocument(await enrolledRecord(h, 'ana@acme.test'));
  const page = await h.open({ query: 'sp_locale=en' });
  await expect.poll(() => page.getByTestId('softphone-connection').getAttribute('data-conn'), { timeout: 10_000 }).toBe('registered');
  await page.getByTestId('softphone-profile').click();
  await page.getByTestId('softphone-menu-settings').click();
  await page.getByTestId('softphone-settings-appearance').click();
  await page.getByTestId('softphone-settings-shortcuts').click();
  await page.getByTestId('desktop-global-shortcuts').waitFor();
  return page;
}

const keys = (page: Page, action: string) => page.getByTestId(`desktop-shortcut-keys-${action}`);
const error = (page: Page, action: string) => page.getByTestId(`desktop-shortcut-error-${action}`);

async function record(page: Page, action: string, combo: string): Promise<void> {
  await page.getByTestId(`desktop-shortcut-change-${action}`).click();
  await expect.poll(() => page.getByTestId('desktop-shortcut-recording').count()).toBe(1);
  await page.keyboard.press(combo);
}

describe('global shortcuts page', () => {
  it('shows the bindings, their spoken names and a binding the system refused', async () => {
    const page = await shortcutsPage();
    await expect.poll(() => keys(page, 'answer').innerText()).toBe('Ctrl+Shift+Alt+A');
    expect(await keys(page, 'answer').getAttribute('aria-label')).toBe('Control Shift Alt A');
    expect(await page.getByTestId('desktop-shortcut-hold').innerText()).toContain('Not set');
    expect(await error(page, 'end').innerText()).toBe('Ctrl+Shift+Alt+E is not active: another application or this system holds it. Choose another.');
  });

  it('records a new binding; a key without a modifier, a duplicate and a host conflict are refused with their texts', async () => {
    const page = await shortcutsPage();
    await keys(page, 'answer').waitFor();
    await record(page, 'hold', 'q');
    await expect.poll(() => error(page, 'hold').innerText()).toBe('Include Ctrl, Alt, Shift or Cmd');
    refuse = 'Conflict';
    await record(page, 'hold', 'Control+Shift+KeyH');
    await expect.poll(() => error(page, 'hold').innerText()).toBe('Another application uses Ctrl+Shift+H. The previous shortcut is kept.');
    refuse = null;
    await record(page, 'hold', 'Shift+KeyH');
    await expect.poll(() => keys(page, 'hold').innerText()).toBe('Shift+H');
    expect(await error(page, 'hold').count()).toBe(0);
    await record(page, 'transfer', 'Shift+KeyH');
    await expect.poll(() => error(page, 'transfer').innerText()).toBe('Shift+H is already used for Hold. The previous shortcut is kept.');
    expect(h.host.invokes('set_global_shortcut').map((c) => c.args)).toEqual([
      { action: 'hold', accelerator: 'Control+Shift+H' },
      { action: 'hold', accelerator: 'Shift+H' },
    ]);
    await expect.poll(() => page.getByText('Shortcut saved', { exact: true }).count()).toBe(1);
  });

  it('a key pressed as soon as recording shows is taken', async () => {
    const page = await shortcutsPage();
    await keys(page, 'answer').waitFor();
    // The key comes in the same task as the drawing that shows recording, before the next frame.
    await page.evaluate(async () => {
      document.querySelector<HTMLButtonElement>('[data-testid="desktop-shortcut-change-hold"]')?.click();
      while (!document.querySelector('[data-testid="desktop-shortcut-recording"]')) await Promise.resolve();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'q', code: 'KeyQ', bubbles: true, cancelable: true }));
    });
    await expect.poll(() => page.getByTestId('desktop-shortcut-error-hold').count()).toBe(1);
    expect(await error(page, 'hold').innerText()).toBe('Include Ctrl, Alt, Shift or Cmd');
  });

  it('Escape stops recording without a change and the key reaches nothing else; Clear unbinds', async () => {
    const page = await shortcutsPage();
    await keys(page, 'mute').waitFor();
    await page.getByTestId('desktop-shortcut-change-mute').click();
    await page.keyboard.press('Shift');
    expect(await page.getByTestId('desktop-shortcut-recording').count()).toBe(1);
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByTestId('desktop-shortcut-recording').count()).toBe(0);
    expect(await page.getByTestId('softphone-settings').getAttribute('data-view')).toBe('shortcuts');
    await page.getByRole('button', { name: 'Clear: Mute or unmute' }).click();
    await expect.poll(() => page.getByTestId('desktop-shortcut-mute').innerText()).toContain('Not set');
    expect(h.host.invokes('clear_global_shortcut').map((c) => c.args)).toEqual([{ action: 'mute' }]);
  });

  it('window preferences: mini window on top, close to tray put back after a failure, start at sign-in on Linux', async () => {
    const page = await shortcutsPage();
    const prefs = page.getByTestId('desktop-window-prefs');
    await prefs.waitFor();
    const mini = page.getByTestId('desktop-mini-on-top');
    expect(await mini.isChecked()).toBe(true);
    await mini.click({ force: true });
    await expect.poll(() => h.host.invokes('set_always_on_top').map((c) => c.args)).toEqual([{ enabled: false }]);
    expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-mini-on-top'))).toBe('off');
    const tray = page.getByTestId('desktop-close-to-tray');
    expect(await tray.isChecked()).toBe(true);
    await tray.click({ force: true });
    await expect.poll(() => h.host.invokes('set_desktop_pref').map((c) => c.args)).toEqual([{ closeToTray: false }]);
    await expect.poll(() => tray.isChecked()).toBe(true);
    const start = page.getByTestId('desktop-launch-at-login');
    expect(await prefs.innerText()).toContain('Start when I sign in');
    expect(await start.isChecked()).toBe(false);
    await start.click({ force: true });
    await expect.poll(() => h.host.invokes('set_launch_at_login').map((c) => c.args)).toEqual([{ enabled: true }]);
    await expect.poll(() => start.isChecked()).toBe(true);
    h.host.reply('set_launch_at_login', { error: 'denied' });
    await start.click({ force: true });
    await expect.poll(() => page.getByTestId('desktop-launch-error').count()).toBe(1);
    expect(await start.isChecked()).toBe(true);
  });
});

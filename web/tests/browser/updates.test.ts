// Updates in the front end against the fake host's updater, on Playwright's clock: the banner,
// the panel's progress, calls holding downloads and required updates, and network retries.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FakeEngine } from '../host/fake-engine';
import { seedStorage, signedIn, startHarness, type Harness } from './support/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h.close();
});

const UPDATE_COMMANDS = ['update_check', 'update_download', 'update_install', 'update_settings', 'update_set_channel', 'update_take_receipt'] as const;

beforeEach(async () => {
  await seedStorage(h);
  h.service.reset();
  h.host.engine = new FakeEngine();
  h.host.calls.length = 0;
  for (const name of UPDATE_COMMANDS) h.host.forget(name);
});

const offer = (over: Record<string, unknown> = {}) => ({ version: '0.3.0', notes: 'Faster start\n\nClearer calls', pubDate: null, ready: false, required: false, ...over });
const banner = (page: Page) => page.getByTestId('softphone-update-banner');

async function openUpdates(page: Page): Promise<void> {
  await page.getByTestId('softphone-profile').click();
  await page.getByTestId('softphone-menu-settings').click();
  await page.getByTestId('softphone-settings-notifications').click();
  await page.getByTestId('softphone-settings-updates').click();
  await page.getByTestId('softphone-update-panel').waitFor();
}

async function startCall(page: Page): Promise<void> {
  await page.keyboard.type('2001');
  await page.keyboard.press('Enter');
  await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
}

async function hangUp(page: Page): Promise<void> {
  await page.getByTestId('softphone-hangup').click();
  await expect.poll(() => page.getByTestId('softphone-incall').count()).toBe(0);
}

describe('update banner', () => {
  it('the automatic check 20 s after start finds a ready update; Later puts it off; Restart installs', async () => {
    h.host.reply('update_check', { value: offer({ ready: true }) });
    const page = await signedIn(h, { clock: true });
    expect(h.host.invokes('update_check')).toHaveLength(0);
    await page.clock.fastForward(20_000);
    await banner(page).waitFor();
    expect(await banner(page).getAttribute('role')).toBe('status');
    expect(await banner(page).innerText()).toContain('Version 0.3.0 is ready. Restart to update.');
    const check = h.host.invokes('update_check')[0];
    expect(check?.args.locale).toBe('en');
    expect(check?.args.enrollment).toEqual({ base: h.service.url, accessToken: expect.any(String) });
    await banner(page).getByRole('button', { name: 'Later' }).click();
    await expect.poll(() => banner(page).count()).toBe(0);
    // The next automatic check, six hours on, brings it back; an hour after it became ready it says "Update now".
    await page.clock.fastForward(21_600_000);
    await banner(page).waitFor();
    await banner(page).getByRole('button', { name: 'Update now' }).click();
    await expect.poll(() => h.host.invokes('update_install').length).toBe(1);
    await page.close();
  });

  it('a receipt of an automatic update says which version is running', async () => {
    h.host.reply('update_take_receipt', { value: '0.2.57' });
    const page = await signedIn(h);
    await page.getByText('Updated to 0.2.57').waitFor();
    await page.close();
  });
});

describe('update panel', () => {
  it('shows the version, the download progress (unfilled for an unknown percent) and then the notes', async () => {
    h.host.reply('update_check', { value: offer() });
    h.host.hold('update_download');
    const page = await signedIn(h);
    await openUpdates(page);
    const panel = page.getByTestId('softphone-update-panel');
    expect(await panel.innerText()).toContain('0.2.57');
    await panel.getByRole('button', { name: 'Check for updates' }).click();
    await expect.poll(() => panel.getAttribute('data-phase')).toBe('downloading');
    await h.host.emit('softphone://update-progress', 40, 'main');
    await expect.poll(() => panel.innerText()).toContain('Downloading… 40%');
    expect(await page.getByTestId('softphone-update-progress').evaluate((el) => (el as HTMLProgressElement).position)).toBeCloseTo(0.4);
    await h.host.emit('softphone://update-progress', 'soon', 'main');
    await expect.poll(() => page.getByTestId('softphone-update-progress').evaluate((el) => (el as HTMLProgressElement).position)).toBe(-1);
    expect(await panel.getByRole('button', { name: 'Check for updates' }).isDisabled()).toBe(true);
    await h.host.release('update_download', { value: offer({ ready: true }) });
    await panel.getByText('Update ready').waitFor();
    expect(await panel.locator('.sp-update-notes li').allInnerTexts()).toEqual(['Faster start', 'Clearer calls']);
    await panel.getByRole('button', { name: 'Restart to update' }).waitFor();
    await page.close();
  });

  it.each([
    ['nothing new', { value: null }, "You're up to date."],
    ['a verify failure', { error: 'verify-failed: signature does not match' }, 'The update failed its security check and was discarded. Nothing was installed.'],
    ['a network failure', { error: 'network: connection reset' }, 'The download was interrupted. Check again and it continues where it stopped.'],
    ['another failure', { error: 'disk full' }, "Couldn't check for updates."],
  ] as const)('a manual check with %s', async (_name, reply, text) => {
    h.host.reply('update_check', reply);
    const page = await signedIn(h);
    await openUpdates(page);
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await page.getByTestId('softphone-update-panel').getByText(text).waitFor();
    await page.close();
  });

  it('changing the channel to beta sets it on the host and checks at once', async () => {
    h.host.reply('update_check', { value: null });
    const page = await signedIn(h);
    await openUpdates(page);
    await page.getByTestId('softphone-update-channel').selectOption('beta');
    await expect.poll(() => h.host.invokes('update_set_channel').map((c) => c.args.channel)).toEqual(['beta']);
    await page.getByText("You're up to date.").waitFor();
    await page.close();
  });
});

describe('calls and updates', () => {
  it('an update found during a call waits, and downloads once the call ends', async () => {
    h.host.reply('update_check', { value: offer() });
    h.host.reply('update_download', { value: offer({ ready: true }) });
    const page = await signedIn(h, { clock: true });
    await startCall(page);
    await page.clock.fastForward(20_000);
    await expect.poll(() => h.host.invokes('update_check').length).toBe(1);
    expect(h.host.invokes('set_call_busy').at(-1)?.args.busy).toBe(true);
    await page.waitForTimeout(300);
    expect(h.host.invokes('update_download')).toHaveLength(0);
    await hangUp(page);
    await expect.poll(() => h.host.invokes('update_download').length).toBe(1);
    await banner(page).waitFor();
    await page.close();
  });

  it('a required update covers the window, cannot be put off, and is never drawn during a call', async () => {
    h.host.reply('update_check', { value: offer({ ready: true, required: true }) });
    const page = await signedIn(h, { clock: true });
    await startCall(page);
    await page.clock.fastForward(20_000);
    await expect.poll(() => h.host.invokes('update_check').length).toBe(1);
    await page.waitForTimeout(300);
    expect(await page.getByTestId('softphone-update-required').count()).toBe(0);
    await hangUp(page);
    const cover = page.getByTestId('softphone-update-required');
    await cover.waitFor();
    expect(await banner(page).getAttribute('role')).toBe('alertdialog');
    expect(await banner(page).innerText()).toContain('This version is no longer supported. Version 0.3.0 is ready');
    expect(await banner(page).getByRole('button', { name: 'Later' }).count()).toBe(0);
    await banner(page).getByRole('button', { name: 'Update now' }).click();
    await expect.poll(() => h.host.invokes('update_install').length).toBe(1);
    await page.close();
  });
});

describe('network retries', () => {
  it('retries after 1, 5 and 15 minutes, then waits for the next six-hourly check', async () => {
    h.host.reply('update_check', { error: 'network: connection reset' });
    const page = await signedIn(h, { clock: true });
    const checks = () => h.host.invokes('update_check').length;
    for (const [ms, count] of [[20_000, 1], [59_000, 1], [1_000, 2], [299_000, 2], [1_000, 3], [899_000, 3], [1_000, 4], [3_600_000, 4]] as const) {
      await page.clock.fastForward(ms);
      await expect.poll(checks).toBe(count);
    }
    // Automatic failures say nothing.
    expect(await banner(page).count()).toBe(0);
    await page.close();
  });
});

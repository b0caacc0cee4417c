import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { signedIn, useCallHarness } from './support/harness';

const h = useCallHarness();

async function statusSheet(ownStatus: boolean): Promise<Page> {
  if (ownStatus) h.service.override({ method: 'GET', path: '/api/me/capabilities', status: 200, body: { capabilities: { ownStatus: true } } });
  const page = await signedIn(h);
  await expect.poll(() => h.service.requests('GET', ownStatus ? '/api/me/status' : '/api/me/call-settings').length).toBeGreaterThan(0);
  await page.getByTestId('softphone-profile').click();
  await page.getByTestId('softphone-status-chip').click();
  await expect.poll(() => page.getByTestId('softphone-sheet-status').count()).toBe(1);
  return page;
}

const puts = (path: string) => h.service.requests('PUT', path).map((r) => [r.status, r.body]);

describe('do-not-disturb in the call settings', () => {
  it('turning it on replays a stale revision once; Undo turns it off without a second toast', async () => {
    const page = await statusSheet(false);
    await expect.poll(() => page.getByTestId('softphone-status-callers').innerText()).toBe('Callers go to voicemail');
    await expect.poll(() => page.getByTestId('softphone-status-dnd').isEnabled()).toBe(true);
    h.service.callSettings = { ...h.service.callSettings, revision: 7 };
    await page.getByTestId('softphone-status-dnd').click();
    await expect.poll(() => page.getByText('Do not disturb is on', { exact: true }).count()).toBe(1);
    expect(await page.getByTestId('softphone-sheet-status').count()).toBe(0);
    expect(puts('/api/me/call-settings')).toEqual([
      [409, { revision: 1, dnd: true, dndMode: 'voicemail', dndDestination: null, callWaiting: true }],
      [200, { revision: 7, dnd: true, dndMode: 'voicemail', dndDestination: null, callWaiting: true }],
    ]);
    expect(h.service.callSettings.dnd).toBe(true);
    await page.getByTestId('toast-undo').click();
    await expect.poll(() => h.service.callSettings.dnd).toBe(false);
    expect(puts('/api/me/call-settings').at(-1)).toEqual([200, { revision: 8, dnd: false, dndMode: 'voicemail', dndDestination: null, callWaiting: true }]);
    await page.waitForTimeout(300);
    expect(await page.getByText('Do not disturb is off', { exact: true }).count()).toBe(0);
  });

  it('a refused change says so and offers Retry; the choice stays as it was', async () => {
    h.service.override({ method: 'PUT', path: '/api/me/call-settings', status: 500, body: {}, times: 1 });
    const page = await statusSheet(false);
    await expect.poll(() => page.getByTestId('softphone-status-dnd').isEnabled()).toBe(true);
    await page.getByTestId('softphone-status-dnd').click();
    await expect.poll(() => page.getByText('Could not change do not disturb', { exact: true }).count()).toBe(1);
    expect(await page.getByTestId('softphone-status-available').getAttribute('aria-checked')).toBe('true');
    await page.getByRole('button', { name: 'Retry' }).first().click();
    await expect.poll(() => h.service.callSettings.dnd).toBe(true);
  });
});

describe('own status', () => {
  it('a status is chosen, then an end time; Clear removes it', async () => {
    const page = await statusSheet(true);
    await expect.poll(() => page.getByTestId('softphone-status-available').getAttribute('aria-checked')).toBe('true');
    expect(await page.getByTestId('softphone-status-until-1h').count()).toBe(0);
    await page.getByTestId('softphone-status-lunch').click();
    await expect.poll(() => page.getByTestId('softphone-sheet-status').count()).toBe(0);
    // The sheet closes as the choice is made; the request may reach the service after.
    await expect.poll(() => puts('/api/me/status')).toEqual([[200, { status: 'lunch' }]]);

    await page.getByTestId('softphone-profile').click();
    await page.getByTestId('softphone-status-chip').click();
    await expect.poll(() => page.getByTestId('softphone-status-lunch').getAttribute('aria-checked')).toBe('true');
    const chips = page.locator('[data-testid^="softphone-status-until-"]');
    expect(await chips.allInnerTexts()).toEqual(['30 min', '1 h', '3 h', 'End of day']);
    const before = Date.now();
    await page.getByTestId('softphone-status-until-1h').click();
    await expect.poll(() => page.getByTestId('softphone-status-until-1h').getAttribute('aria-pressed')).toBe('true');
    await expect.poll(() => puts('/api/me/status').length).toBe(2);
    const [, body] = puts('/api/me/status')[1] as [number, { status: string; until: string }];
    expect(body.status).toBe('lunch');
    expect(Math.abs(Date.parse(body.until) - before - 3_600_000)).toBeLessThan(60_000);
    await expect.poll(() => page.getByTestId('softphone-status-until-hint').innerText()).toMatch(/^Until \d\d:\d\d/);
    expect(await page.getByTestId('softphone-status-until-clear').innerText()).toBe('Clear');
    await page.getByTestId('softphone-status-until-clear').click();
    await expect.poll(() => page.getByTestId('softphone-status-until-hint').count()).toBe(0);
    await expect.poll(() => puts('/api/me/status').at(-1)).toEqual([200, { status: 'lunch' }]);
  });

  it.each([
    ['busy', null, 'Callers hear a busy signal'],
    ['forward', '2005', 'Calls go to 2005'],
  ])('do-not-disturb as a status shows what callers get: %s', async (mode, destination, hint) => {
    h.service.callSettings = { ...h.service.callSettings, dndMode: mode, dndDestination: destination };
    const page = await statusSheet(true);
    await page.getByTestId('softphone-status-dnd').click();
    await expect.poll(() => page.getByTestId('softphone-sheet-status').count()).toBe(0);
    await page.getByTestId('softphone-profile').click();
    await page.getByTestId('softphone-status-chip').click();
    await expect.poll(() => page.getByTestId('softphone-status-callers').innerText()).toBe(hint);
    expect(await page.getByTestId('softphone-status-dnd').getAttribute('aria-checked')).toBe('true');
  });
});

describe('the profile chip', () => {
  it('names the presence: available, away for lunch, do not disturb; offline adds the danger dot', async () => {
    const page = await statusSheet(true);
    await page.keyboard.press('Escape');
    const chip = page.getByTestId('softphone-profile');
    await expect.poll(() => chip.getAttribute('aria-label')).toBe('Account and status, Available');
    expect(await chip.getAttribute('title')).toBe('Account and status, Available');
    expect(await page.getByTestId('softphone-ready-dot').count()).toBe(0);
    await chip.click();
    await page.getByTestId('softphone-status-chip').click();
    await page.getByTestId('softphone-status-lunch').click();
    await expect.poll(() => chip.getAttribute('aria-label')).toBe('Account and status, Away');
    await chip.click();
    await page.getByTestId('softphone-status-chip').click();
    await page.getByTestId('softphone-status-dnd').click();
    await expect.poll(() => chip.getAttribute('aria-label')).toBe('Account and status, Do not disturb');
    expect(await chip.locator('.oui-presence').getAttribute('data-presence')).toBe('dnd');
    await h.context.setOffline(true);
    try {
      await expect.poll(() => chip.getAttribute('aria-label')).toBe('Account and status, Offline');
      expect(await page.getByTestId('softphone-ready-dot').getAttribute('class')).toBe('pm-ready pm-ready--danger');
    } finally {
      await h.context.setOffline(false);
    }
  });

  it('a refused notification permission shows the warning dot; asked again when the window takes the focus', async () => {
    const ASK = 'shell:notification|is_permission_granted';
    let answer: () => unknown = () => false;
    h.host.reply(ASK, () => answer());
    try {
      const page = await signedIn(h);
      const dot = page.getByTestId('softphone-ready-dot');
      await expect.poll(() => dot.getAttribute('class')).toBe('pm-ready pm-ready--warn');
      answer = () => true;
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await expect.poll(() => dot.count()).toBe(0);
      // A failed question keeps the last answer.
      answer = () => {
        throw 'shell busy';
      };
      const asked = h.host.invokes(ASK).length;
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await expect.poll(() => h.host.invokes(ASK).length).toBeGreaterThan(asked);
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(done)));
      expect(await dot.count()).toBe(0);
    } finally {
      h.host.forget(ASK);
    }
  });
});

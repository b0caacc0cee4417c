import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { seedStorage, signedIn, startHarness, type Harness } from './support/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => h?.close());

const NOW = Date.now();
const iso = (secondsAgo: number) => new Date(NOW - secondsAgo * 1000).toISOString();
const unix = (secondsAgo: number) => Math.floor(NOW / 1000) - secondsAgo;

const serviceCall = (id: string, peer: string, secondsAgo: number, over: Record<string, unknown> = {}) => ({
  id,
  peer,
  startedAt: iso(secondsAgo),
  direction: 'inbound',
  durationSeconds: 30,
  disposition: 'answered',
  ...over,
});

const localEntry = (id: string, remote: string, secondsAgo: number, over: Record<string, unknown> = {}) => ({
  id,
  remote,
  displayName: null,
  direction: 'outbound',
  outcome: 'completed',
  startedAt: unix(secondsAgo),
  durationSecs: 5,
  sipCallId: null,
  note: null,
  ...over,
});

const CAPS = { features: { recentsDelete: true, phonebookWrite: true } };

beforeEach(async () => {
  await seedStorage(h);
  h.service.reset();
  h.service.calls = [];
  h.host.history = [];
  h.host.document = null;
  h.host.reply('softphone_history', (): unknown => JSON.stringify({ entries: h.host.history, maxEntries: 200 }));
  h.service.override({ method: 'GET', path: '/api/me/capabilities', status: 200, body: CAPS });
});

async function openRecents(): Promise<Page> {
  const page = await signedIn(h);
  await page.locator('[data-nav="history"]').click();
  await page.getByTestId('softphone-recents').waitFor();
  return page;
}

const rowIds = (page: Page) => page.locator('[data-testid="softphone-history-list"] [data-entry]').evaluateAll((els) => els.map((e) => e.getAttribute('data-entry')));

describe('recents screen states', () => {
  const local = [localEntry('leg-1-completed', '1002', 120)];
  it.each([
    ['loaded', { status: 200, body: { calls: [serviceCall('c1', '1003', 60)] } }, ['p-c1', 'leg-1-completed'], null],
    ['empty', { status: 200, body: { calls: [] } }, ['leg-1-completed'], null],
    ['odd answer', { status: 200, body: { calls: 'nope' } }, ['leg-1-completed'], null],
    ['service error', { status: 500, body: { error: 'boom' } }, ['leg-1-completed'], null],
    ['refused', { status: 403, body: { error: 'forbidden' } }, ['leg-1-completed'], null],
    ['not offered', { status: 404, body: { error: 'not_found' } }, ['leg-1-completed'], null],
    ['slow', { delayMs: 1500, status: 200, body: { calls: [serviceCall('c1', '1003', 60)] } }, ['leg-1-completed'], ['p-c1', 'leg-1-completed']],
    ['no answer', { hold: 'calls', status: 200, body: { calls: [] } }, ['leg-1-completed'], null],
  ] as const)('%s: the device list always shows', async (_name, answer, first, later) => {
    h.host.history = local;
    h.service.override({ method: 'GET', path: '/api/me/calls', ...answer });
    const page = await openRecents();
    await expect.poll(() => rowIds(page)).toEqual(first);
    if (later) await expect.poll(() => rowIds(page)).toEqual(later);
    expect(await page.getByTestId('softphone-recents-empty').count()).toBe(0);
    h.service.release('calls');
    await page.close();
  });

  it('nothing anywhere shows the empty texts per filter', async () => {
    const page = await openRecents();
    await expect.poll(() => page.getByTestId('softphone-recents-empty').textContent()).toContain('No calls yet');
    await page.getByRole('radio', { name: 'Missed' }).click();
    await expect.poll(() => page.getByTestId('softphone-recents-empty').textContent()).toContain('No missed calls');
    expect(await page.getByTestId('softphone-recents-clear').count()).toBe(0);
    await page.close();
  });

  it('an unreadable host reply keeps the service list', async () => {
    h.host.reply('softphone_history', { error: 'poisoned lock: another task failed inside' });
    h.service.calls = [serviceCall('c1', '1003', 60)];
    const page = await openRecents();
    await expect.poll(() => rowIds(page)).toEqual(['p-c1']);
    await page.close();
  });
});

describe('merge and rows', () => {
  it('one row per call, names drawn as text, summaries, voicemail records only under a Voicemail filter', async () => {
    h.service.calls = [
      serviceCall('c1', '+5511987654321', 100, { callId: 'sc-1', via: { displayName: 'Sales <i>queue</i>', kind: 'queue' } }),
      serviceCall('c2', '1004', 3000, { durationSeconds: 0, disposition: 'no_answer' }),
      serviceCall('c3', '1005', 4000, { disposition: 'voicemail', durationSeconds: 12 }),
    ];
    h.host.history = [
      localEntry('leg-9-completed', '999', 90, { sipCallId: 'sc-1' }),
      localEntry('leg-8-completed', '55 11 98765 4321', 75),
      localEntry('leg-7-completed', '5511987654321', 69, { displayName: '<img src=x onerror="window.__owned=1">' }),
    ];
    const page = await openRecents();
    await expect.poll(() => rowIds(page)).toEqual(['leg-7-completed', 'p-c1', 'p-c2']);
    const first = page.locator('[data-entry="leg-7-completed"]');
    expect(await first.locator('.pp-row-name').textContent()).toBe('<img src=x onerror="window.__owned=1">');
    expect(await page.evaluate(() => (window as unknown as { __owned?: number }).__owned)).toBeUndefined();
    const service = page.locator('[data-entry="p-c1"]');
    expect(await service.locator('.pp-row-name').textContent()).toBe('+55 11 98765-4321');
    expect(await service.locator('.pp-row-meta').textContent()).toBe('Incoming · 00:30 · via Sales <i>queue</i>');
    expect(await page.locator('[data-entry="p-c2"] .pp-row-name').getAttribute('class')).toContain('pm-bad');
    expect(await page.locator('[data-entry="p-c2"] .pp-row-meta').textContent()).toBe('Missed · 00:00');
    expect(await page.getByRole('radio', { name: 'Voicemail' }).count()).toBe(0);
    await page.getByRole('radio', { name: 'Missed' }).click();
    await expect.poll(() => rowIds(page)).toEqual(['p-c2']);
    await page.close();
  });

  it('a click dials the remote without its scheme and keeps the name', async () => {
    h.host.history = [localEntry('leg-1-completed', 'sip:1002@acme.vyn.test', 60, { displayName: 'Bia' })];
    const page = await openRecents();
    const row = page.getByRole('button', { name: /^Call Bia\. Outgoing · 00:05, / });
    await row.click();
    await expect.poll(() => h.host.invokes('softphone_dial').map((c) => c.args.target)).toEqual(['1002@acme.vyn.test']);
    await expect.poll(() => page.getByTestId('softphone-call-title').innerText()).toBe('Bia');
    await page.close();
  });

  it('a call that ends in this window shows in Recents without a reload', async () => {
    // The fake engine's own history: the call records itself there when it ends.
    h.host.forget('softphone_history');
    const page = await openRecents();
    await page.getByTestId('softphone-recents-empty').waitFor();
    await page.locator('[data-nav="home"]').click();
    await page.getByTestId('softphone-number').fill('2001');
    await page.getByTestId('softphone-call').click();
    await page.getByTestId('softphone-timer').waitFor();
    await page.getByTestId('softphone-hangup').click();
    await page.locator('[data-nav="history"]').click();
    await expect.poll(() => page.locator('.pp-row-name').allTextContents()).toEqual(['2001']);
    await page.close();
  });

  it('the engine and the front end records of one missed call give one row and a badge of 1; opening clears it', async () => {
    h.host.history = [
      localEntry('call-77', '', 30, { direction: 'inbound', outcome: 'missed', durationSecs: 0, sipCallId: 'dup' }),
      localEntry('leg-4-missed', '1009', 30, { direction: 'inbound', outcome: 'missed', durationSecs: 0, sipCallId: 'dup' }),
    ];
    const page = await signedIn(h, { registered: false });
    await expect.poll(() => page.getByTestId('softphone-recents-badge').allTextContents(), { timeout: 10_000 }).toEqual(['1']);
    await page.locator('[data-nav="history"]').click();
    await expect.poll(() => rowIds(page)).toEqual(['leg-4-missed']);
    expect(await page.getByTestId('softphone-recents-badge').count()).toBe(0);
    await page.reload();
    await page.getByTestId('softphone-shell').waitFor();
    await expect.poll(() => h.host.invokes('softphone_history').length).toBeGreaterThan(1);
    expect(await page.getByTestId('softphone-recents-badge').count()).toBe(0);
    await page.close();
  });
});

describe('clear and remove', () => {
  it('redial offers the newest outbound call Recents shows, the service\'s too, and nothing from before a Clear', async () => {
    h.host.history = [localEntry('leg-1-completed', '1002', 600)];
    h.service.calls = [serviceCall('c1', '1003', 60, { direction: 'outbound' })];
    const page = await signedIn(h);
    const call = page.getByTestId('softphone-call');
    await expect.poll(() => call.getAttribute('aria-label')).toBe('Redial 1003');
    await page.evaluate(() => localStorage.setItem('tovra-softphone-recents-cleared', String(Date.now())));
    await page.reload();
    await expect.poll(() => page.getByTestId('softphone-connection').getAttribute('data-conn')).toBe('registered');
    await page.waitForTimeout(500);
    expect(await page.getByTestId('softphone-call').getAttribute('aria-label')).not.toMatch(/^Redial/);
    await page.close();
  });

  it('clear hides earlier calls, survives a reload and leaves the badge alone', async () => {
    h.service.calls = [serviceCall('c1', '1003', 60)];
    h.host.history = [localEntry('leg-1-completed', '1002', 120)];
    const page = await openRecents();
    await expect.poll(() => rowIds(page)).toHaveLength(2);
    await page.getByTestId('softphone-recents-clear').click();
    await page.getByTestId('softphone-sheet-clear').getByText('Clear all recent calls?').waitFor();
    await page.getByTestId('softphone-recents-clear-confirm').click();
    await page.getByTestId('softphone-recents-empty').waitFor();
    expect(h.service.requests('POST', '/api/me/timeline/clear').map((r) => r.body)).toEqual([{}]);
    await page.reload();
    await page.locator('[data-nav="history"]').click();
    await page.getByTestId('softphone-recents-empty').waitFor();
    expect(await rowIds(page)).toEqual([]);
    await page.close();
  });

  it('a failed clear shows the error toast and hides nothing', async () => {
    h.service.calls = [serviceCall('c1', '1003', 60)];
    h.service.override({ method: 'POST', path: '/api/me/timeline/clear', status: 500, body: { error: 'boom' } });
    const page = await openRecents();
    await expect.poll(() => rowIds(page)).toEqual(['p-c1']);
    await page.getByTestId('softphone-recents-clear').click();
    await page.getByTestId('softphone-recents-clear-confirm').click();
    await page.getByText("Couldn't load calls").waitFor();
    expect(await rowIds(page)).toEqual(['p-c1']);
    await page.close();
  });

  it.each([
    ['removed', 204, ['leg-1-completed'], false],
    ['refused', 403, ['p-c/1', 'leg-1-completed'], true],
  ] as const)('remove from the row sheet by keyboard: %s', async (_name, status, after, toast) => {
    h.service.calls = [serviceCall('c/1', '1003', 60)];
    h.host.history = [localEntry('leg-1-completed', '1002', 120)];
    if (status !== 204) h.service.override({ method: 'DELETE', path: '/api/me/timeline/*', status, body: { error: 'no' } });
    const page = await openRecents();
    await expect.poll(() => rowIds(page)).toHaveLength(2);
    await page.locator('[data-entry="leg-1-completed"]').click({ button: 'right' });
    const localSheet = page.getByTestId('softphone-sheet-row-menu');
    expect(await localSheet.locator('.pm-menu button').allTextContents()).toEqual(['Call', 'Add to contacts', 'Copy number']);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'More actions for 1003' }).focus();
    await page.keyboard.press('Enter');
    await localSheet.getByRole('button', { name: 'Remove' }).focus();
    await page.keyboard.press('Enter');
    expect(await localSheet.count()).toBe(0);
    await expect.poll(() => h.service.requests('DELETE', '/api/me/timeline/*').map((r) => r.path)).toEqual(['/api/me/timeline/c%2F1']);
    await expect.poll(() => rowIds(page)).toEqual(after);
    if (toast) await page.getByText("Couldn't load calls").waitFor();
    await page.close();
  });
});

describe('add to contacts', () => {
  it('offered for numbers nobody holds; opens the new-contact sheet with the number', async () => {
    h.service.people.phoneBook = [{ id: 'p1', name: 'Bia', number: '1003' }];
    h.service.calls = [serviceCall('c1', '1003', 60)];
    h.host.history = [localEntry('leg-1-completed', '1002', 120)];
    const page = await openRecents();
    await expect.poll(() => page.locator('[data-entry="p-c1"] .pp-row-name').textContent()).toBe('Bia');
    await page.locator('[data-entry="p-c1"]').click({ button: 'right' });
    const sheet = page.getByTestId('softphone-sheet-row-menu');
    expect(await sheet.locator('.pm-menu button').allTextContents()).not.toContain('Add to contacts');
    await page.keyboard.press('Escape');
    await page.locator('[data-entry="leg-1-completed"]').click({ button: 'right' });
    await sheet.getByRole('button', { name: 'Add to contacts' }).click();
    expect(await page.getByTestId('softphone-sheet-new-contact').getByTestId('softphone-contact-number').inputValue()).toBe('1002');
    await page.close();
  });
});

describe('reminders', () => {
  it('stored reminders show above the calls, dial and dismiss', async () => {
    await seedStorage(h, { 'tovra-softphone-reminders': JSON.stringify([{ number: '1007', name: 'Caio', at: Date.now() }, { number: 'x' }]) });
    const page = await openRecents();
    const list = page.getByTestId('softphone-reminders');
    // A busy callee keeps the list on screen (a connected call would show the in-call screen).
    h.host.engine.dialOutcomes = [{ error: 'INVITE failed: 486 Busy Here' }];
    await list.getByText('Caio').click();
    await expect.poll(() => h.host.invokes('softphone_dial').map((c) => c.args.target)).toContain('1007');
    await list.getByRole('button', { name: 'Dismiss reminder for Caio' }).click();
    h.host.engine.dialOutcomes = [];
    expect(await page.getByTestId('softphone-reminders').count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-reminders'))).toBe('[]');
    await page.close();
  });

  it('a reminder set on a ringing call shows in Recents at once, stays dismissed, and a call-back settles it', async () => {
    const page = await openRecents();
    const list = page.getByTestId('softphone-reminders');
    for (const [id, number, name] of [['r-1', '3001', 'Dora'], ['r-2', '3002', 'Eli']] as const) {
      h.host.engine.ring(id, number, name);
      await page.getByTestId('softphone-incoming').waitFor();
      await page.keyboard.press('r');
      await expect.poll(() => page.getByTestId('softphone-incoming').count()).toBe(0);
      if (id === 'r-1') {
        await expect.poll(() => list.locator('.pp-row-name').allInnerTexts()).toEqual(['Dora']);
        await list.getByRole('button', { name: 'Dismiss reminder for Dora' }).click();
        await expect.poll(() => list.count()).toBe(0);
      }
    }
    // The second reminder does not bring back the dismissed one.
    await expect.poll(() => list.locator('.pp-row-name').allInnerTexts()).toEqual(['Eli']);
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('tovra-softphone-reminders'))) ?? '[]').map((r: { number: string }) => r.number)).toEqual(['3002']);
    await list.getByText('Eli').click();
    await expect.poll(() => page.getByTestId('softphone-incall').count()).toBe(1);
    await page.getByTestId('softphone-hangup').click();
    await page.locator('[data-nav="history"]').click();
    await page.getByTestId('softphone-recents').waitFor();
    expect(await page.getByTestId('softphone-reminders').count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-reminders'))).toBe('[]');
    await page.close();
  });
});

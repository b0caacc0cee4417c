import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { signedIn, startHarness, type Harness } from './support/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => h?.close());

const member = (memberId: string, queueName: string, over: Record<string, unknown> = {}) => ({ memberId, queueId: `q-${memberId}`, queueName, loggedIn: false, paused: false, ...over });
const REASONS = [
  { id: 'r1', code: 'L', label: 'Lunch' },
  { id: 'r2', code: 'M', label: 'Meeting' },
];

beforeEach(() => {
  h.service.reset();
  h.host.document = null;
});

async function openQueues(): Promise<Page> {
  const page = await signedIn(h);
  await page.getByTestId('softphone-profile').click();
  await page.getByTestId('softphone-menu-queue').click();
  await page.getByTestId('softphone-sheet-queue').waitFor();
  return page;
}

const states = (page: Page) => page.getByTestId('softphone-queue-state').allTextContents();

describe('queues sheet', () => {
  it('no memberships: no Queues item and no pause reasons asked', async () => {
    const page = await signedIn(h, { registered: false });
    await expect.poll(() => h.service.requests('GET', '/api/me/queues').length, { timeout: 10_000 }).toBe(1);
    await page.getByTestId('softphone-profile').click();
    await page.getByTestId('account-sheet').waitFor();
    expect(await page.getByTestId('softphone-menu-queue').count()).toBe(0);
    expect(h.service.requests('GET', '/api/me/queues/pause-reasons')).toHaveLength(0);
    await page.close();
  });

  it('states, log in once for a double click, pause with a reason, resume', async () => {
    h.service.queueMemberships = [member('m1', 'Sales'), member('m2', 'Support', { loggedIn: true, paused: true, pauseReason: { id: '', label: 'x' } }), member('m3', 'Billing', { loggedIn: true, paused: true, pauseReason: { id: 'r1', label: 'Lunch' } })];
    h.service.pauseReasons = REASONS;
    const page = await openQueues();
    expect(await states(page)).toEqual(['Out', 'Paused', 'Lunch']);
    h.service.override({ method: 'POST', path: '/api/me/queues/m1/presence', delayMs: 400, times: 1 });
    const sales = page.locator('[data-member="m1"]');
    await sales.getByTestId('softphone-queue-logged-in').dblclick();
    await expect.poll(() => sales.getByTestId('softphone-queue-logged-in').textContent()).toBe('Log out');
    expect(h.service.requests('POST', '/api/me/queues/m1/presence').map((r) => r.body)).toEqual([{ loggedIn: true }]);
    await sales.getByTestId('softphone-queue-pause').click();
    const reasons = page.getByTestId('softphone-sheet-queue-reason');
    await reasons.getByRole('heading', { name: 'Why are you pausing?' }).waitFor();
    expect(await reasons.getByTestId('softphone-queue-reason').allTextContents()).toEqual(['Lunch', 'Meeting']);
    await reasons.getByRole('button', { name: 'Meeting' }).click();
    await expect.poll(() => states(page)).toEqual(['Meeting', 'Paused', 'Lunch']);
    expect(h.service.requests('POST', '/api/me/queues/m1/presence').map((r) => r.body)).toEqual([{ loggedIn: true }, { paused: true, reasonCodeId: 'r2' }]);
    await page.locator('[data-member="m2"]').getByTestId('softphone-queue-resume').click();
    await expect.poll(() => states(page)).toEqual(['Meeting', 'In', 'Lunch']);
    await page.close();
  });

  it('a reason required with no reasons loaded: the reason sheet says so and Retry loads them', async () => {
    h.service.queueMemberships = [member('m1', 'Sales', { loggedIn: true })];
    h.service.pauseReasonRequired = true;
    const page = await openQueues();
    await page.getByTestId('softphone-queue-pause').click();
    await page.getByTestId('softphone-queue-reasons-missing').waitFor();
    expect(h.service.requests('POST', '/api/me/queues/m1/presence').map((r) => [r.body, r.status])).toEqual([[{ paused: true }, 422]]);
    h.service.pauseReasons = REASONS;
    await page.getByTestId('softphone-sheet-queue-reason').getByRole('button', { name: 'Retry' }).click();
    await page.getByTestId('softphone-sheet-queue-reason').getByRole('button', { name: 'Lunch' }).click();
    await expect.poll(() => states(page)).toEqual(['Lunch']);
    await page.close();
  });

  it.each([
    ['service error', 500],
    ['refused', 403],
    ['not offered', 404],
  ] as const)('a change that fails (%s) keeps the state and offers Retry', async (_name, status) => {
    h.service.queueMemberships = [member('m1', 'Sales')];
    h.service.override({ method: 'POST', path: '/api/me/queues/m1/presence', status, body: { error: 'no' }, times: 1 });
    const page = await openQueues();
    await page.getByTestId('softphone-queue-logged-in').click();
    await page.getByText('The queue could not be changed. Try again.').waitFor();
    expect(await states(page)).toEqual(['Out']);
    await page.getByTestId('toast-retry').click();
    await expect.poll(() => states(page)).toEqual(['In']);
    await page.close();
  });

  it.each([
    ['loaded', null, ['In']],
    ['empty', { status: 200, body: { memberships: [] } }, null],
    ['service error', { status: 500, body: {} }, null],
  ] as const)('list %s', async (_name, answer, shown) => {
    h.service.queueMemberships = [member('m1', 'Sales', { loggedIn: true })];
    if (answer) h.service.override({ method: 'GET', path: '/api/me/queues', ...answer });
    const page = await signedIn(h, { registered: false });
    await expect.poll(() => h.service.requests('GET', '/api/me/queues').length, { timeout: 10_000 }).toBe(1);
    await page.getByTestId('softphone-profile').click();
    await page.getByTestId('account-sheet').waitFor();
    if (shown) {
      await page.getByTestId('softphone-menu-queue').click();
      expect(await states(page)).toEqual(shown);
    } else expect(await page.getByTestId('softphone-menu-queue').count()).toBe(0);
    await page.close();
  });
});

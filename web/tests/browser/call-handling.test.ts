// Call-handling settings against the fake service: do-not-disturb options, forwarding with the
// minimal PATCH, the caller id, and the seat's loading, failed and offline states.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { seedStorage, signedIn, startHarness, type Harness } from './support/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h.close();
});

beforeEach(async () => {
  await h.context.setOffline(false);
  await seedStorage(h);
  h.service.reset();
  h.host.document = null;
});

async function openCalls(): Promise<Page> {
  const page = await signedIn(h);
  await page.getByTestId('softphone-profile').click();
  await page.getByTestId('softphone-menu-settings').click();
  await page.getByTestId('softphone-settings-calls').click();
  return page;
}

/** The do-not-disturb view, reached as the user does: status sheet, then "More call settings". */
async function openDnd(): Promise<Page> {
  const page = await signedIn(h);
  await expect.poll(() => h.service.requests('GET', '/api/me/call-settings').length).toBeGreaterThan(0);
  await page.getByTestId('softphone-profile').click();
  await page.getByTestId('softphone-status-chip').click();
  await page.getByTestId('softphone-status-more').click();
  await page.getByTestId('softphone-settings-dnd-view').waitFor();
  return page;
}

const save = (page: Page) => page.getByTestId('softphone-settings-save');
const lastBody = (method: string, path: string) => h.service.requests(method, path).at(-1)?.body;

describe('seat states', () => {
  it.each([
    ['loading shows the placeholder', 'hold', 'softphone-seat-loading'],
    ['a failed read shows the notice with Retry', 'fail', 'softphone-seat-error'],
    ['offline while not loaded shows the offline notice without an action', 'offline', 'softphone-seat-offline'],
  ] as const)('%s', async (_name, kind, testId) => {
    if (kind === 'fail') h.service.override({ method: 'GET', path: '/api/me/call-settings', status: 500, body: {}, times: 1 });
    else h.service.override({ method: 'GET', path: '/api/me/call-settings', hold: 'seat', times: 1 });
    const page = await signedIn(h);
    if (kind === 'offline') await h.context.setOffline(true);
    await page.getByTestId('softphone-profile').click();
    await page.getByTestId('softphone-status-chip').click();
    await page.getByTestId('softphone-status-more').click();
    const notice = page.getByTestId(testId);
    await notice.waitFor();
    if (kind === 'hold') expect(await notice.getAttribute('aria-hidden')).toBe('true');
    // The Calls view waits for the seat as well.
    await page.getByTestId('softphone-settings').getByRole('button', { name: 'Settings' }).click();
    await page.getByTestId('softphone-settings-calls').click();
    expect(await page.getByTestId('softphone-settings-dnd').isDisabled()).toBe(true);
    expect(await page.getByTestId('softphone-settings-forwarding').count()).toBe(0);
    if (kind === 'offline') {
      await page.getByTestId('softphone-settings').getByRole('button', { name: 'Settings' }).click();
      await page.getByTestId('softphone-settings').getByRole('button', { name: 'Close' }).click();
      await page.getByTestId('softphone-profile').click();
      await page.getByTestId('softphone-status-chip').click();
      await page.getByTestId('softphone-status-more').click();
      expect(await notice.innerText()).toContain('Your phone is offline');
      expect(await notice.getByRole('button').count()).toBe(0);
      await h.context.setOffline(false);
      h.service.release('seat');
      await page.close();
      return;
    }
    if (kind === 'fail') {
      await page.getByTestId('softphone-settings').getByRole('button', { name: 'Settings' }).click();
      await page.getByTestId('softphone-settings').getByRole('button', { name: 'Close' }).click();
      await page.getByTestId('softphone-profile').click();
      await page.getByTestId('softphone-status-chip').click();
      await page.getByTestId('softphone-status-more').click();
      expect(await notice.innerText()).toContain('Your call settings did not load');
      await notice.getByRole('button', { name: 'Retry' }).click();
      await page.getByTestId('softphone-settings-dnd-view').waitFor();
    } else {
      h.service.release('seat');
      await expect.poll(() => page.getByTestId('softphone-settings-dnd').isEnabled()).toBe(true);
      await page.getByTestId('softphone-settings-forwarding').waitFor();
    }
    await page.close();
  });
});

describe('do-not-disturb options', () => {
  it('forward needs a valid number: error after two digits, gone at three; sent trimmed; busy sends null', async () => {
    const page = await openDnd();
    expect(await page.getByRole('radio', { name: 'Voicemail' }).isChecked()).toBe(true);
    expect(await save(page).isDisabled()).toBe(true);
    await page.getByRole('radio', { name: 'Forward to a number' }).check();
    expect(await page.getByText('Unsaved changes').count()).toBe(1);
    expect(await save(page).isDisabled()).toBe(true);
    expect(await page.getByText('Use digits, +, * or #, up to 32 characters').count()).toBe(0);
    const field = page.getByLabel('Forward to', { exact: true });
    await field.fill('12');
    await page.getByRole('alert').filter({ hasText: 'Use digits, +, * or #, up to 32 characters' }).waitFor();
    expect(await field.getAttribute('aria-invalid')).toBe('true');
    await field.fill('  +55 (11) 9876-5432 ');
    expect(await page.getByText('Use digits, +, * or #, up to 32 characters').count()).toBe(0);
    await save(page).click();
    await page.getByText('Do not disturb options saved').waitFor();
    expect(lastBody('PUT', '/api/me/call-settings')).toEqual({ revision: 1, dnd: false, dndMode: 'forward', dndDestination: '+55 (11) 9876-5432', callWaiting: true });
    await expect.poll(() => page.getByText('Unsaved changes').count()).toBe(0);
    await page.getByRole('radio', { name: 'Busy signal' }).check();
    await save(page).click();
    await expect.poll(() => h.service.requests('PUT', '/api/me/call-settings').length).toBe(2);
    expect(lastBody('PUT', '/api/me/call-settings')).toMatchObject({ dndMode: 'busy', dndDestination: null });
    await page.close();
  });

  it('a refused destination says so without Retry and keeps the form changed', async () => {
    h.service.override({ method: 'PUT', path: '/api/me/call-settings', status: 422, body: { error: 'invalid_destination' }, times: 1 });
    const page = await openDnd();
    await page.getByRole('radio', { name: 'Forward to a number' }).check();
    await page.getByLabel('Forward to', { exact: true }).fill('999');
    await save(page).click();
    await page.getByText('Enter a number or extension to forward to').waitFor();
    expect(await page.getByText('Unsaved changes').count()).toBe(1);
    expect(await save(page).isEnabled()).toBe(true);
    expect(await page.getByLabel('Forward to', { exact: true }).inputValue()).toBe('999');
    await page.close();
  });

  it('a record changed by the switch resets the options', async () => {
    const page = await openDnd();
    await page.getByRole('radio', { name: 'Busy signal' }).check();
    expect(await page.getByText('Unsaved changes').count()).toBe(1);
    await page.getByTestId('softphone-dnd-switch').check();
    await page.getByText('Do not disturb is on', { exact: true }).waitFor();
    expect(lastBody('PUT', '/api/me/call-settings')).toMatchObject({ dnd: true, dndMode: 'voicemail' });
    await expect.poll(() => page.getByRole('radio', { name: 'Voicemail' }).isChecked()).toBe(true);
    expect(await page.getByText('Unsaved changes').count()).toBe(0);
    await page.close();
  });
});

describe('forwarding', () => {
  it('sends only what changed; ring time only while no answer is on; the summary counts rules', async () => {
    h.service.forwarding = { forwardUnconditional: null, forwardBusy: '2003', forwardNoAnswer: null, forwardNoAnswerSeconds: 20 };
    h.service.forwardingTargets = [{ id: 't1', number: '2002', displayName: 'Reception' }];
    const page = await openCalls();
    await expect.poll(() => page.getByTestId('softphone-settings-forwarding').innerText()).toContain('1 on');
    await page.getByTestId('softphone-settings-forwarding').click();
    const always = page.locator('[data-rule="forwardUnconditional"]');
    await page.getByTestId('softphone-forward-forwardUnconditional').check();
    expect(await save(page).isDisabled()).toBe(true);
    expect(await always.getByRole('alert').count()).toBe(0);
    await always.getByLabel('Forward to').focus();
    await always.getByLabel('Forward to').blur();
    await always.getByRole('alert').waitFor();
    await always.getByRole('button', { name: 'Reception' }).click();
    expect(await always.getByLabel('Forward to').inputValue()).toBe('2002');
    expect(await always.getByRole('alert').count()).toBe(0);
    await page.getByTestId('softphone-forward-forwardBusy').uncheck();
    await save(page).click();
    await page.getByText('Forwarding saved').waitFor();
    expect(lastBody('PATCH', '/api/me/forwarding')).toEqual({ forwardUnconditional: '2002', forwardBusy: null });

    // The ring time alone changes nothing while no answer is off, and is the whole change once on.
    await page.getByTestId('softphone-forward-forwardNoAnswer').check();
    await page.locator('[data-rule="forwardNoAnswer"]').getByLabel('Forward to').fill('2004');
    await page.getByTestId('softphone-forward-seconds').selectOption('45');
    await save(page).click();
    await expect.poll(() => h.service.requests('PATCH', '/api/me/forwarding').length).toBe(2);
    expect(lastBody('PATCH', '/api/me/forwarding')).toEqual({ forwardNoAnswer: '2004', forwardNoAnswerSeconds: 45 });
    await expect.poll(() => save(page).isDisabled()).toBe(true);
    await page.getByTestId('softphone-forward-seconds').selectOption('10');
    await save(page).click();
    await expect.poll(() => h.service.requests('PATCH', '/api/me/forwarding').length).toBe(3);
    expect(lastBody('PATCH', '/api/me/forwarding')).toEqual({ forwardNoAnswerSeconds: 10 });
    await page.getByTestId('softphone-settings').getByRole('button', { name: 'Settings' }).click();
    await page.getByTestId('softphone-settings-calls').click();
    expect(await page.getByTestId('softphone-settings-forwarding').innerText()).toContain('2 on');
    await page.close();
  });

  it('a failed save keeps the form and Retry sends the same change', async () => {
    h.service.override({ method: 'PATCH', path: '/api/me/forwarding', status: 500, body: {}, times: 1 });
    const page = await openCalls();
    await page.getByTestId('softphone-settings-forwarding').click();
    await page.getByTestId('softphone-forward-forwardBusy').check();
    await page.locator('[data-rule="forwardBusy"]').getByLabel('Forward to').fill('*97');
    await save(page).click();
    await page.getByText('Could not save forwarding').waitFor();
    expect(await page.getByText('Unsaved changes').count()).toBe(1);
    await page.getByRole('button', { name: 'Retry' }).click();
    await page.getByText('Forwarding saved').waitFor();
    expect(h.service.requests('PATCH', '/api/me/forwarding').map((r) => r.body)).toEqual([{ forwardBusy: '*97' }, { forwardBusy: '*97' }]);
    await page.close();
  });
});

describe('caller id', () => {
  it.each([
    ['without one: company default, no extension line', null, 'Company default', false],
    ['with one: the display form and the extension', '+551133334444', '+55 11 3333-4444', true],
  ] as const)('%s', async (_name, callerId, title, extensionLine) => {
    h.service.callerId = callerId;
    const page = await openCalls();
    await expect.poll(() => page.getByTestId('softphone-settings-callerid').innerText()).toContain(title);
    await page.getByTestId('softphone-settings-callerid').click();
    const option = page.getByTestId('softphone-callerid');
    expect(await option.getAttribute('aria-checked')).toBe('true');
    expect(await option.getAttribute('aria-disabled')).toBe('true');
    expect(await option.innerText()).toContain(title);
    expect((await option.innerText()).includes('Extension 201')).toBe(extensionLine);
    await page.getByText('Set by your administrator').waitFor();
    await page.close();
  });
});

describe('calls view switches', () => {
  it('do-not-disturb and call waiting go through the seat', async () => {
    const page = await openCalls();
    await expect.poll(() => page.getByTestId('softphone-settings-dnd').isEnabled()).toBe(true);
    await page.getByTestId('softphone-settings-call-waiting').uncheck();
    await expect.poll(() => h.service.requests('PUT', '/api/me/call-settings').length).toBe(1);
    expect(lastBody('PUT', '/api/me/call-settings')).toMatchObject({ callWaiting: false, dnd: false });
    await page.getByTestId('softphone-settings-dnd').check();
    await page.getByText('Do not disturb is on', { exact: true }).waitFor();
    expect(lastBody('PUT', '/api/me/call-settings')).toMatchObject({ dnd: true, callWaiting: false });
    await page.close();
  });
});

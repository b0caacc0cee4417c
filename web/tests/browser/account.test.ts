import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import { QUICKSTART_FRESH, seedStorage, signedIn, useCallHarness } from './support/harness';

const h = useCallHarness();
// A test that fails the registration gives the host its default answer back.
afterEach(() => h.host.forget('softphone_registration_status'));

const capabilities = (features: Partial<Record<string, boolean>>) =>
  h.service.override({ method: 'GET', path: '/api/me/capabilities', status: 200, body: { capabilities: {}, features } });

async function openAccount(page: Page): Promise<void> {
  await page.getByTestId('softphone-profile').click();
  await page.getByTestId('account-sheet').waitFor();
}

const menu = (page: Page) =>
  page.getByTestId('account-sheet').locator('[data-testid^="softphone-menu-"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-testid')?.slice('softphone-menu-'.length)));
const chipWord = (page: Page) => page.getByTestId('softphone-status-chip').innerText();

describe('account sheet', () => {
  it.each([
    {
      name: 'accountInfo on: Accounts offered, the head shows the service\'s server host',
      features: { accountInfo: true },
      queues: 0,
      items: ['accounts', 'settings', 'quality', 'scanQr', 'help', 'about'],
      host: 'sbc.acme.test',
    },
    {
      name: 'no accountInfo: no Accounts, the registrar host',
      features: {},
      queues: 0,
      items: ['settings', 'quality', 'scanQr', 'help', 'about'],
      host: 'sip.acme.vyn.test',
    },
    {
      name: 'meetings and a queue membership',
      features: { meetings: true },
      queues: 1,
      items: ['schedule', 'meetings', 'queue', 'settings', 'quality', 'scanQr', 'help', 'about'],
      host: 'sip.acme.vyn.test',
    },
  ])('$name', async ({ features, queues, items, host }) => {
    capabilities(features);
    h.service.override({ method: 'GET', path: '/api/me/account', status: 200, body: { extension: '201', serverHost: 'sbc.acme.test' } });
    h.service.queueMemberships = Array.from({ length: queues }, (_, i) => ({ memberId: `m${i}`, queueId: `q${i}`, queueName: 'Support', loggedIn: false, paused: false }));
    const page = await signedIn(h);
    await expect.poll(() => h.service.requests('GET', '/api/me/queues').length).toBeGreaterThan(0);
    if (features.accountInfo) await expect.poll(() => h.service.requests('GET', '/api/me/account').length).toBe(1);
    await openAccount(page);
    await expect.poll(() => menu(page)).toEqual(items);
    await expect.poll(() => page.getByTestId('account-host').innerText()).toBe(host);
    expect(await page.getByTestId('account-host').locator('[data-lit]').count()).toBe(1);
    expect(await page.getByTestId('account-extension').innerText()).toBe('201');
    if (!features.accountInfo) expect(h.service.requests('GET', '/api/me/account')).toHaveLength(0);
    await page.close();
  });

  it('each item closes the sheet and opens its screen; the chip opens the own-status sheet', async () => {
    capabilities({ accountInfo: true, meetings: true });
    h.service.queueMemberships = [{ memberId: 'm1', queueId: 'q1', queueName: 'Support', loggedIn: false, paused: false }];
    const page = await signedIn(h);
    await expect.poll(() => h.service.requests('GET', '/api/me/queues').length).toBeGreaterThan(0);
    const opens: [string, string][] = [
      ['accounts', 'account-details-sheet'],
      ['schedule', 'softphone-meeting-schedule'],
      ['meetings', 'softphone-meetings'],
      ['queue', 'softphone-sheet-queue'],
      ['settings', 'softphone-settings'],
      ['quality', 'softphone-quality-page'],
      ['scanQr', 'scan-confirm-sheet'],
      ['about', 'softphone-about'],
    ];
    for (const [item, screen] of opens) {
      await page.locator('[data-nav="home"]').click();
      await openAccount(page);
      await expect.poll(() => menu(page)).toContain(item);
      await page.getByTestId(`softphone-menu-${item}`).click();
      await page.getByTestId(screen).waitFor();
      expect(await page.getByTestId('account-sheet').count(), item).toBe(0);
      await page.keyboard.press('Escape');
    }
    await openAccount(page);
    const help = page.getByTestId('softphone-menu-help');
    expect([await help.getAttribute('href'), await help.getAttribute('target'), await help.getAttribute('rel')]).toEqual([
      'https://help.vyn.example/en/softphones/support',
      '_blank',
      'noreferrer noopener',
    ]);
    await page.getByTestId('softphone-status-chip').click();
    await page.getByTestId('softphone-sheet-status').waitFor();
    expect(await page.getByTestId('account-sheet').count()).toBe(0);
    await page.close();
  });

  it('the scan confirmation: Cancel keeps the session, Scan QR signs out to the scanner offer', async () => {
    const page = await signedIn(h);
    await openAccount(page);
    await page.getByTestId('softphone-menu-scanQr').click();
    const sheet = page.getByTestId('scan-confirm-sheet');
    expect(await sheet.innerText()).toContain('Scanning pairs this computer with another account and signs you out of this one. Continue?');
    await sheet.getByRole('button', { name: 'Cancel' }).click();
    expect(await page.getByTestId('softphone-shell').count()).toBe(1);
    await openAccount(page);
    await page.getByTestId('softphone-menu-scanQr').click();
    await page.getByTestId('scan-confirm').click();
    await expect.poll(() => page.getByTestId('softphone-shell').count()).toBe(0);
    await page.close();
  });

  it('the presence word follows the seat and the own status', async () => {
    capabilities({ accountInfo: true, ownStatus: true });
    const page = await signedIn(h);
    await expect.poll(() => h.service.requests('GET', '/api/me/status').length).toBeGreaterThan(0);
    await openAccount(page);
    await expect.poll(() => chipWord(page)).toBe('Available');
    const setStatus = async (id: string) => {
      await page.getByTestId('softphone-status-chip').click();
      await page.getByTestId(`softphone-status-${id}`).click();
      await expect.poll(() => page.getByTestId('softphone-sheet-status').count()).toBe(0);
      await openAccount(page);
    };
    await setStatus('lunch');
    await expect.poll(() => chipWord(page)).toBe('Away');
    await setStatus('dnd');
    await expect.poll(() => chipWord(page)).toBe('Do not disturb');
    await setStatus('available');
    await expect.poll(() => chipWord(page)).toBe('Available');
    // The sheet stays over the ringing and the answered call.
    h.host.engine.ring('r-1', '3001');
    await expect.poll(() => chipWord(page)).toBe('Ringing');
    await h.host.emit('softphone://notification-action', { action: 'answer', callId: 'r-1' }, 'main');
    await expect.poll(() => chipWord(page)).toBe('On a call');
    h.host.engine.remoteHangup('r-1');
    await expect.poll(() => chipWord(page)).toBe('Available');
    await h.context.setOffline(true);
    try {
      await expect.poll(() => chipWord(page)).toBe('Offline');
      expect(await page.getByTestId('account-host').locator('[data-lit]').count()).toBe(0);
    } finally {
      await h.context.setOffline(false);
    }
    await page.close();
  });
});

describe('account details sheet', () => {
  const REGISTERED = { registration: 'registered' };
  it.each([
    ['nested under account, extension as an object, version with build', { account: { extension: { number: ' 201 ' }, serverHost: 'sbc.acme.test', displayName: 'Ana L.', platformVersion: '4.2', platformBuild: '117', ...REGISTERED } }, ['Ana L.', '201', 'sbc.acme.test', '4.2 (117)']],
    ['flat, number and registrarHost, build alone', { number: '201', registrarHost: 'reg.acme.test', name: 'Ana', platformBuild: '118', registration: { state: 'registered' } }, ['Ana', '201', 'reg.acme.test', '118']],
    ['an account member without extension or host is not the account', { account: { name: 'x' }, extension: '201', serverHost: 'h.acme.test', registration: true }, ['Ana <b>Souza</b>', '201', 'h.acme.test', null]],
    ['registered as an object flag, no name: the fallback name', { extension: '201', serverHost: 'h.acme.test', registration: { registered: true }, platformVersion: '5.0' }, ['Ana <b>Souza</b>', '201', 'h.acme.test', '5.0']],
  ])('%s', async (_name, body, [name, extension, server, version]) => {
    h.service.override({ method: 'GET', path: '/api/me/account', status: 200, body });
    h.host.reply('softphone_registration_status', { value: JSON.stringify({ state: 'failed', lastStatusCode: 503, terminal: true, stale: false, hasLiveUa: true, consecutiveFailures: 1, secsUntilRefresh: 0 }) });
    const page = await signedIn(h, { registered: false });
    await openAccount(page);
    await page.getByTestId('softphone-menu-accounts').click();
    const sheet = page.getByTestId('account-details-sheet');
    await sheet.getByTestId('account-details').waitFor();
    expect(await sheet.getByTestId('account-details-name').innerText()).toBe(name);
    expect(await sheet.getByTestId('account-details-extension').innerText()).toBe(extension);
    expect((await sheet.getByTestId('account-details-server').innerText()).trim()).toBe(server);
    // The seat is not registered here: the lit dot comes from the answer.
    expect(await sheet.getByRole('img', { name: 'Connected' }).count()).toBe(1);
    if (version === null) expect(await sheet.getByTestId('account-details-version').count()).toBe(0);
    else expect(await sheet.getByTestId('account-details-version').innerText()).toBe(version);
    await page.close();
  });

  it.each([
    ['a failed request', { status: 500, body: {} }],
    ['an answer without a server host', { status: 200, body: { extension: '201' } }],
    ['an answer with a blank extension', { status: 200, body: { extension: '  ', serverHost: 'h' } }],
  ])('%s shows Retry', async (_name, answer) => {
    const page = await signedIn(h);
    await openAccount(page);
    h.service.override({ method: 'GET', path: '/api/me/account', ...answer });
    await page.getByTestId('softphone-menu-accounts').click();
    await expect.poll(() => page.getByTestId('account-details-error').innerText()).toBe('Retry');
    expect(await page.getByTestId('account-details').count()).toBe(0);
    await page.close();
  });

  it('a slow answer shows the spinner until it comes; the seat alone lights the dot', async () => {
    const page = await signedIn(h);
    await openAccount(page);
    h.service.override({ method: 'GET', path: '/api/me/account', hold: 'account', body: { extension: '201', serverHost: 'h.acme.test', registration: false }, status: 200 });
    await page.getByTestId('softphone-menu-accounts').click();
    await page.getByTestId('account-details-loading').waitFor();
    expect(await page.getByTestId('account-details').count()).toBe(0);
    h.service.release('account');
    await page.getByTestId('account-details').waitFor();
    expect(await page.getByTestId('account-details-loading').count()).toBe(0);
    expect(await page.getByRole('img', { name: 'Connected' }).count()).toBe(1);
    await page.close();
  });
});

describe('quick-start sheet', () => {
  it('opens once per extension at the first idle home screen; Got it closes it; a later start does not show it', async () => {
    await seedStorage(h, { [QUICKSTART_FRESH]: '1' });
    const page = await signedIn(h);
    const sheet = page.getByTestId('quick-start-sheet');
    await sheet.waitFor();
    expect(await sheet.locator('[data-item]').evaluateAll((els) => els.map((e) => [e.getAttribute('data-item'), e.textContent]))).toEqual([
      ['dial', 'Dial'],
      ['mute', 'Mute'],
      ['hold', 'Hold'],
      ['transfer', 'Transfer'],
      ['voicemail', 'Voicemail'],
      ['hangup', 'Hang up'],
    ]);
    expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-quickstart-201'))).toBe('seen');
    await sheet.getByRole('button', { name: 'Got it' }).click();
    expect(await sheet.count()).toBe(0);
    await page.reload();
    await expect.poll(() => page.getByTestId('softphone-connection').getAttribute('data-conn')).toBe('registered');
    await page.waitForTimeout(300);
    expect(await page.getByTestId('quick-start-sheet').count()).toBe(0);
    await page.close();
  });
});

import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { enrolledRecord, routeCompany, signedIn, startHarness, storedDocument, type Harness } from './support/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
  await routeCompany(h);
});
afterAll(async () => h?.close());
beforeEach(() => {
  h.service.reset();
  h.host.document = null;
  h.host.reply('softphone_register', { value: null });
  h.host.reply('session_store_write', (args) => {
    h.host.document = String(args.json);
    return null;
  });
});

function storedAccessToken(): string | undefined {
  const values = (JSON.parse(h.host.document ?? '{}') as { values?: Record<string, string> }).values ?? {};
  const record = values['tovra-softphone-device-session-v1'];
  return record ? (JSON.parse(record) as { session: { accessToken: string } }).session.accessToken : undefined;
}

describe('restore at start', () => {
  it('a token expiring within a minute is refreshed at once and the session registers', async () => {
    const record = await enrolledRecord(h, 'ana@acme.test', { accessExpiresInMs: 30_000 });
    const page = await signedIn(h, { record });
    expect(h.service.requests('POST', '/api/softphone/session/refresh')).toHaveLength(1);
    expect(storedAccessToken()).not.toBe((record.session as { accessToken: string }).accessToken);
    expect(await page.getByTestId('onboarding-progress').count()).toBe(0);
    await page.close();
  });

  it('a token expiring in 10 minutes is refreshed after 9', async () => {
    const record = await enrolledRecord(h, 'ana@acme.test', { accessExpiresInMs: 600_000 });
    h.host.document = storedDocument(record);
    const page = await h.context.newPage();
    await page.close();
    const main = await h.host.openPage(h.context, 'main');
    await main.clock.install();
    await main.goto(`${h.origin}/index.html?sp_locale=en`);
    await expect.poll(() => main.getByTestId('softphone-connection').count(), { timeout: 10_000 }).toBe(1);
    await main.clock.runFor(8 * 60_000);
    expect(h.service.requests('POST', '/api/softphone/session/refresh')).toHaveLength(0);
    await main.clock.runFor(61_000);
    await expect.poll(() => h.service.requests('POST', '/api/softphone/session/refresh').length).toBe(1);
    await main.close();
  });

  it('a refresh answered 401 ends the session with the banner', async () => {
    const record = await enrolledRecord(h, 'ana@acme.test', { accessExpiresInMs: 1_000 });
    h.host.document = storedDocument(record);
    h.service.override({ method: 'POST', path: '/api/softphone/session/refresh', status: 401, body: { error: 'revoked' } });
    const page = await h.open({ query: 'sp_locale=en' });
    await expect.poll(() => page.getByTestId('signin-session-ended').count(), { timeout: 10_000 }).toBe(1);
    expect(storedAccessToken()).toBeUndefined();
    await page.close();
  });
});

describe('token replay', () => {
  it('two concurrent 401s give one refresh and two replays', async () => {
    const record = await enrolledRecord(h, 'ana@acme.test');
    const page = await signedIn(h, { record, registered: false });
    await expect.poll(() => page.getByTestId('softphone-connection').count(), { timeout: 10_000 }).toBe(1);
    const token = (record.session as { accessToken: string }).accessToken;
    await expect.poll(() => h.service.requests('GET', '/api/me/capabilities').filter((r) => r.status === 200).length).toBeGreaterThan(0);
    h.service.expire(token);
    h.service.log.length = 0;
    const statuses = await page.evaluate(
      ([base, t]) =>
        Promise.all(
          [1, 2].map(() => fetch(`${base}/api/me/capabilities`, { headers: { authorization: `Bearer ${t}` } }).then((r) => r.status)),
        ),
      [h.service.url, token] as const,
    );
    expect(statuses).toEqual([200, 200]);
    expect(h.service.requests('POST', '/api/softphone/session/refresh')).toHaveLength(1);
    const capabilities = h.service.requests('GET', '/api/me/capabilities');
    expect(capabilities.filter((r) => r.headers.authorization === `Bearer ${token}`).map((r) => r.status)).toEqual([401, 401]);
    const replays = capabilities.filter((r) => r.headers.authorization !== `Bearer ${token}`);
    expect(replays.length).toBeGreaterThanOrEqual(2);
    expect(replays.every((r) => r.status === 200)).toBe(true);
    await page.close();
  });
});

describe('session rejected during a call', () => {
  it.each([
    ['after the call ends', false],
    ['after 10 s with the call hung up', true],
  ])('signs out %s', async (_name, waitOut) => {
    const record = await enrolledRecord(h, 'ana@acme.test');
    const page = await signedIn(h, { record, clock: true });
    await page.keyboard.type('2001');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    h.service.expire((record.session as { accessToken: string }).accessToken);
    h.service.override({ method: 'POST', path: '/api/softphone/session/refresh', status: 401, body: { error: 'revoked' } });
    // Any request with the rejected token: the Recents reload on focus is one.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect.poll(() => h.service.requests('POST', '/api/softphone/session/refresh').length).toBeGreaterThan(0);
    await page.clock.runFor(2_000);
    expect(await page.getByTestId('softphone-timer').count()).toBe(1);
    expect(await page.getByTestId('signin-session-ended').count()).toBe(0);
    if (waitOut) await page.clock.runFor(10_000);
    else await page.getByTestId('softphone-hangup').click();
    await expect.poll(() => page.getByTestId('signin-session-ended').count(), { timeout: 10_000 }).toBe(1);
    expect(h.host.invokes('softphone_hangup').length).toBeGreaterThan(0);
    expect(await page.getByTestId('signin-session-ended').textContent()).toBe('Session ended, sign in again.');
    expect(storedAccessToken()).toBeUndefined();
    await page.close();
  });
});

describe('registration', () => {
  it('retryable failures are retried, then the status merges to registered', async () => {
    h.host.reply('softphone_register', { error: 'REGISTER failed: 503 Service Unavailable' }, { error: 'timeout waiting for SIP response' }, { value: null });
    const before = h.host.invokes('softphone_register').length;
    const page = await signedIn(h, { registered: false });
    await expect.poll(() => page.getByText('Registration did not complete').count(), { timeout: 10_000 }).toBe(1);
    await expect.poll(() => page.getByTestId('softphone-connection').getAttribute('data-conn'), { timeout: 15_000 }).toBe('registered');
    expect(h.host.invokes('softphone_register').length - before).toBe(3);
    await page.close();
  });

  it('a 404 fails at once; a 401 ends the session', async () => {
    h.host.reply('softphone_register', { error: 'REGISTER failed: 404 Not Found' });
    const page = await signedIn(h, { registered: false });
    await expect.poll(() => page.getByText('404 Not Found').count(), { timeout: 10_000 }).toBe(1);
    h.host.reply('softphone_register', { error: 'REGISTER failed: 401 Unauthorized' });
    await page.getByRole('button', { name: 'Try again' }).click();
    await expect.poll(() => page.getByTestId('signin-session-ended').count(), { timeout: 10_000 }).toBe(1);
    await page.close();
  });

  it('going offline shows registration lost; back online registers again', async () => {
    const page = await signedIn(h);
    await h.context.setOffline(true);
    await expect.poll(() => page.getByTestId('softphone-offline').count()).toBe(1);
    // Offline, the keypad stays with its call button disabled; the registration is lost.
    await expect.poll(() => page.getByTestId('softphone-connection').getAttribute('data-conn')).toBe('failed');
    expect(await page.getByTestId('softphone-call').isDisabled()).toBe(true);
    expect(h.host.invokes('softphone_network_change').at(-1)?.args).toEqual({ from: 'online', to: 'offline' });
    await h.context.setOffline(false);
    await expect.poll(() => page.getByTestId('softphone-connection').getAttribute('data-conn'), { timeout: 5_000 }).toBe('registered');
    await page.close();
  });
});

describe('sign-out', () => {
  it.each<[string, boolean, string[]]>([
    ['after an enrolment by this install, the device is revoked', true, ['dev-201']],
    ['after a password sign-in, nothing is revoked', false, []],
  ])('%s', async (_name, enrolledByThisInstall, revoked) => {
    const page = await signedIn(h, { record: await enrolledRecord(h, 'ana@acme.test', { enrolledByThisInstall }), registered: false });
    await page.getByTestId('softphone-profile').click({ timeout: 10_000 });
    await page.getByTestId('softphone-menu-scanQr').click();
    await page.getByTestId('scan-confirm').click();
    await expect.poll(() => page.getByTestId('signin-submit').count()).toBe(1);
    await expect.poll(() => storedAccessToken()).toBeUndefined();
    expect(h.service.revoked).toEqual(revoked);
    expect(h.host.invokes('softphone_logout').length).toBeGreaterThan(0);
    await page.close();
  });

  it('a failed deletion shows the storage error; the next password sign-in does not reuse the record', async () => {
    const page = await signedIn(h, { registered: false });
    await page.getByTestId('softphone-profile').click({ timeout: 10_000 });
    h.host.reply('session_store_write', { error: 'The protected session store could not be written' });
    await page.getByTestId('softphone-menu-scanQr').click();
    await page.getByTestId('scan-confirm').click();
    await expect.poll(() => page.getByText('Your protected session could not be saved. Unlock your computer and try again.').count()).toBe(1);
    expect(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.endsWith('-v1') && !k.includes('instance')))).toEqual([]);
    h.host.reply('session_store_write', (args) => {
      h.host.document = String(args.json);
      return null;
    });
    await page.getByLabel('Email').fill('ana@acme.test');
    h.service.log.length = 0;
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByLabel('Password', { exact: true }).fill('lab-pass');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await expect.poll(() => h.service.requests('POST', '/api/softphone/enroll/*').length, { timeout: 10_000 }).toBe(1);
    // The enrolment asks for the account once; the shell's own request for the server host comes after.
    const linked = h.service.requests('POST', '/api/softphone/enrollment-links');
    expect(linked).toHaveLength(1);
    expect(h.service.requests('GET', '/api/me/account').filter((r) => r.at <= linked[0]!.at)).toHaveLength(1);
    await page.close();
  });
});

describe('HTTP bridge fallback', () => {
  it('a CORS refusal moves the route to the host bridge and it stays there', async () => {
    const record = await enrolledRecord(h, 'ana@acme.test');
    const page = await signedIn(h, { record, registered: false });
    await expect.poll(() => page.getByTestId('softphone-connection').count(), { timeout: 10_000 }).toBe(1);
    // The shell's own request for the account's server host goes first, so that only the test's meet the refusal.
    await expect.poll(() => h.service.requests('GET', '/api/me/account').length).toBe(1);
    await page.waitForTimeout(200);
    h.service.corsRefused = true;
    const token = (record.session as { accessToken: string }).accessToken;
    const get = () =>
      page.evaluate(([base, t]) => fetch(`${base}/api/me/account`, { headers: { authorization: `Bearer ${t}` } }).then((r) => r.json()), [h.service.url, token] as const);
    const bridged = () => h.host.invokes('softphone_http').filter((c) => String((c.args.request as { url: string }).url).endsWith('/api/me/account'));
    const before = bridged().length;
    expect(await get()).toMatchObject({ serverHost: 'sip.acme.vyn.test' });
    expect(bridged().length - before).toBe(1);
    h.service.corsRefused = false;
    const webViewTries = h.service.requests('GET', '/api/me/account').filter((r) => r.origin !== null).length;
    expect(await get()).toMatchObject({ serverHost: 'sip.acme.vyn.test' });
    expect(bridged().length - before).toBe(2);
    expect(h.service.requests('GET', '/api/me/account').filter((r) => r.origin !== null).length).toBe(webViewTries);
    await page.close();
  });
});

import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './support/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => h?.close());
beforeEach(() => {
  h.service.reset();
  h.host.document = null;
});

const SESSION_KEYS = [
  'tovra-softphone-device-session-v1',
  'tovra-softphone-session-v1',
  'tovra-softphone-session-base-v1',
  'tovra-softphone-install-id-v1',
  'tovra-softphone-enrollment-op-v1',
];

describe('protected session document', () => {
  it('a first run moves a legacy browser sign-in into the document, enrols with it and clears local storage', async () => {
    const login = await fetch(`${h.service.url}/api/auth/login`, { method: 'POST', body: JSON.stringify({ email: 'ana@acme.test', password: 'lab-pass' }) });
    const legacy = ((await login.json()) as { token: string }).token;
    const seed = await h.open({ native: false });
    await seed.evaluate(
      ([token, base]) => {
        localStorage.setItem('tovra-softphone-session-v1', token as string);
        localStorage.setItem('tovra-softphone-last-company', base as string);
      },
      [legacy, h.service.url],
    );
    await seed.close();
    const page = await h.open({ query: 'sp_locale=en' });
    await expect.poll(() => page.getByTestId('softphone-connection').getAttribute('data-conn'), { timeout: 10_000 }).toBe('registered');
    const writes = h.host.invokes('session_store_write').map((c) => JSON.parse(String(c.args.json)) as { version: number; values: Record<string, string> });
    expect(writes[0]).toEqual({ version: 1, values: { 'tovra-softphone-session-v1': legacy, 'tovra-softphone-session-base-v1': h.service.url } });
    const last = writes.at(-1)?.values ?? {};
    expect(Object.keys(last)).toContain('tovra-softphone-device-session-v1');
    expect(Object.keys(last)).not.toContain('tovra-softphone-session-v1');
    expect(h.service.requests('GET', '/api/me/account')[0]?.headers.authorization).toBe(`Bearer ${legacy}`);
    expect(await page.evaluate((keys) => keys.filter((k) => localStorage.getItem(k) !== null), SESSION_KEYS)).toEqual([]);
    await page.close();
  });

  it('a legacy token refused with 401 ends the session and deletes the legacy values', async () => {
    h.host.document = JSON.stringify({ version: 1, values: { 'tovra-softphone-session-v1': 'stale-token', 'tovra-softphone-session-base-v1': h.service.url } });
    const page = await h.open({ query: 'sp_locale=en' });
    await expect.poll(() => page.getByTestId('signin-session-ended').count(), { timeout: 10_000 }).toBe(1);
    const values = (JSON.parse(h.host.document ?? '{}') as { values: Record<string, string> }).values;
    expect(values['tovra-softphone-session-v1']).toBeUndefined();
    expect(values['tovra-softphone-session-base-v1']).toBeUndefined();
    await page.close();
  });
});

describe('branding', () => {
  it('the sign-in hero shows the company logo from the branding answer', async () => {
    h.service.override({ method: 'GET', path: '/api/public/branding', status: 200, body: { logoUrl: 'data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22/%3E', supportEmail: ' ' } });
    const page = await h.open({ query: 'sp_locale=en' });
    await expect.poll(() => page.locator('.sp-signin-logo').count()).toBe(1);
    await page.close();
  });
});

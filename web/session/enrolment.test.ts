import { resolve } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { installMemoryStorage } from '../tests/support/memory-storage';
import { loadFixture } from '../tests/service/fixture.js';
import { startFakeService, type FakeService } from '../tests/service/fake-service.js';
import { readSession, writeSession } from '../app/secure-session-store';
import { deviceLabel, enrolWithToken, readPendingEnrolment, redeemEnrollment } from './enrolment';
import { ENROLLMENT_OP_KEY } from '../app/storage-keys';

let service: FakeService;
const fixture = loadFixture(resolve(new URL('../tests/service/fixtures/default', import.meta.url).pathname));
const fetchImpl = (input: RequestInfo | URL, init?: RequestInit) => fetch(input, init);

beforeAll(async () => {
  service = await startFakeService({ fixture });
});
afterAll(async () => service.close());
beforeEach(() => {
  installMemoryStorage();
  service.reset();
});

async function userToken(email = 'ana@acme.test', password = 'lab-pass'): Promise<string> {
  const response = await fetch(`${service.url}/api/auth/login`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ email, password }) });
  return ((await response.json()) as { token: string }).token;
}

const input = (token: string) => ({
  base: service.url,
  userToken: token,
  appVersion: '0.2.57',
  platform: 'linux',
  flavour: 'direct',
  signedOutRecord: null,
  now: () => Date.now(),
});

describe('enrolment after a password sign-in', () => {
  it('asks for the account and a link, redeems it and leaves no pending operation record behind the result', async () => {
    const result = await enrolWithToken(input(await userToken()), fetchImpl);
    expect(result.ok).toBe(true);
    expect(service.log.map((r) => `${r.method} ${r.path.replace(/enroll\/.*/, 'enroll/:t')}`)).toEqual([
      'POST /api/auth/login',
      'GET /api/me/account',
      'POST /api/softphone/enrollment-links',
      'POST /api/softphone/enroll/:t',
    ]);
    expect(service.requests('POST', '/api/softphone/enrollment-links')[0]?.body).toEqual({ extensionId: 'ext-201', channel: 'link', ttlMinutes: 5 });
    expect(service.requests('POST', '/api/softphone/enroll/*')[0]?.body).toMatchObject({ platform: 'linux', deviceLabel: 'VYN Softphone on Linux', appVersion: '0.2.57' });
  });

  it('a pending operation is redeemed first; a 410 leads to a new link', async () => {
    const token = await userToken();
    const spent = service.invite('ana@acme.test');
    const spentToken = spent.slice(spent.lastIndexOf('/') + 1);
    await fetch(`${service.url}/api/softphone/enroll/${spentToken}`, { method: 'POST', body: '{}' });
    await writeSession(ENROLLMENT_OP_KEY, JSON.stringify({ installId: 'inst-1', base: service.url, token: spentToken, redeemUrl: spent, createdAt: 1 }));
    service.log.length = 0;
    const result = await enrolWithToken(input(token), fetchImpl);
    expect(result.ok).toBe(true);
    expect(service.log.map((r) => `${r.method} ${r.path.replace(/enroll\/.*/, 'enroll/:t')} ${r.status}`)).toEqual([
      'POST /api/softphone/enroll/:t 410',
      'GET /api/me/account 200',
      'POST /api/softphone/enrollment-links 200',
      'POST /api/softphone/enroll/:t 200',
    ]);
  });

  it('a pending operation that fails otherwise is the result', async () => {
    await writeSession(ENROLLMENT_OP_KEY, JSON.stringify({ installId: 'inst-1', base: service.url, token: 'abcdefgh', redeemUrl: '', createdAt: 1 }));
    service.override({ method: 'POST', path: '/api/softphone/enroll/*', status: 500, times: 1 });
    expect(await enrolWithToken(input(await userToken()), fetchImpl)).toEqual({ ok: false, status: 500 });
  });

  it.each<[string, string, number, unknown, number]>([
    ['account without an extension id', '/api/me/account', 200, { extension: {} }, 422],
    ['account refused', '/api/me/account', 403, { error: 'x' }, 403],
    ['link without redeemUrl', '/api/softphone/enrollment-links', 200, {}, 502],
    ['link of another form', '/api/softphone/enrollment-links', 200, { redeemUrl: 'https://x.example/other/abcdefgh' }, 502],
    ['link refused', '/api/softphone/enrollment-links', 429, null, 429],
  ])('%s gives %s', async (_name, path, status, body, expected) => {
    service.override({ method: path.includes('links') ? 'POST' : 'GET', path, status, body, times: 1 });
    expect(await enrolWithToken(input(await userToken()), fetchImpl)).toEqual({ ok: false, status: expected });
  });

  it('a redeemUrl under /i/ is accepted and redeemed at the given base', async () => {
    const token = await userToken();
    const link = service.invite('ana@acme.test');
    const linkToken = link.slice(link.lastIndexOf('/') + 1);
    service.override({ method: 'POST', path: '/api/softphone/enrollment-links', status: 200, body: { redeemUrl: `https://elsewhere.example/i/${linkToken}` }, times: 1 });
    const result = await enrolWithToken(input(token), fetchImpl);
    expect(result.ok).toBe(true);
    expect(readPendingEnrolment()?.redeemUrl).toBe(`https://elsewhere.example/i/${linkToken}`);
  });

  it('a stored record of the same base with a live token is reused; a record marked signed out is not', async () => {
    const token = await userToken();
    const first = await enrolWithToken(input(token), fetchImpl);
    if (!first.ok) throw new Error('enrolment failed');
    const record = JSON.stringify({ session: first.session, prov: first.prov, base: service.url });
    await writeSession('tovra-softphone-device-session-v1', record);
    service.log.length = 0;
    expect((await enrolWithToken(input(token), fetchImpl)).ok).toBe(true);
    expect(service.log).toEqual([]);
    expect((await enrolWithToken({ ...input(token), signedOutRecord: record }, fetchImpl)).ok).toBe(true);
    expect(service.requests('GET', '/api/me/account')).toHaveLength(1);
  });

  it('a network failure gives no status', async () => {
    expect(await enrolWithToken({ ...input('t'), base: 'http://127.0.0.1:9' }, fetchImpl)).toEqual({ ok: false, status: null });
  });
});

describe('redeeming a link', () => {
  it.each<[string | null, string | null]>([
    ['10.1.2.3', '?connectHost=10.1.2.3'],
    [null, ''],
  ])('connect host %s', async (connect, query) => {
    const link = service.invite('ana@acme.test');
    const token = link.slice(link.lastIndexOf('/') + 1);
    const result = await redeemEnrollment({ base: service.url, token, appVersion: '1', connectHost: connect, platform: 'freebsd', flavour: 'direct', installId: '' }, fetchImpl);
    expect(result.ok).toBe(true);
    const request = service.requests('POST', '/api/softphone/enroll/*')[0];
    expect(request?.query).toBe(query);
    expect(request?.body).toEqual({ platform: 'windows', deviceLabel: 'Windows desktop', appVersion: '1' });
    if (result.ok) expect(result.prov.connectHost).toBe(connect ?? undefined);
    expect(readSession(ENROLLMENT_OP_KEY)).toBeNull();
  });

  it('a used token answers 410', async () => {
    const link = service.invite('ana@acme.test');
    const token = link.slice(link.lastIndexOf('/') + 1);
    const redeem = () => redeemEnrollment({ base: service.url, token, appVersion: '1', connectHost: null, platform: 'linux', flavour: 'direct', installId: 'x' }, fetchImpl);
    expect((await redeem()).ok).toBe(true);
    expect(await redeem()).toEqual({ ok: false, status: 410 });
  });

  it.each([
    ['linux', 'direct', 'VYN Softphone on Linux'],
    ['macos', 'direct', 'VYN Softphone on macOS'],
    ['windows', 'store', 'Windows desktop (Microsoft Store)'],
    ['windows', 'direct', 'Windows desktop'],
  ])('device label %s %s', (platform, flavour, label) => {
    expect(deviceLabel(platform, flavour)).toBe(label);
  });
});

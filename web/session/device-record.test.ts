import { beforeEach, describe, expect, it } from 'vitest';
import { installMemoryStorage } from '../tests/support/memory-storage';
import {
  baseFromRealm,
  buildProvisionJson,
  hasSipCredentials,
  normaliseConnectHost,
  parseDeviceRecord,
  readDeviceTokens,
  sipInstanceId,
} from './device-record';

const PLATFORM = { appVersion: '0.2.57', platform: 'linux', flavour: 'direct' };
const SESSION = { accessToken: 'a', accessExpiresAt: 1, refreshToken: 'r', refreshExpiresAt: 2 };

describe('stored device-session record', () => {
  it.each<[string, unknown, unknown]>([
    ['full', { session: SESSION, prov: { x: 1 }, base: 'HTTPS://a.example//', enrolledByThisInstall: true },
      { session: SESSION, prov: { x: 1 }, base: 'HTTPS://a.example', enrolledByThisInstall: true }],
    ['base of another scheme dropped', { session: SESSION, prov: {}, base: 'ftp://a' }, { session: SESSION, prov: {} }],
    ['flag not boolean true', { session: SESSION, prov: {}, enrolledByThisInstall: 'true' }, { session: SESSION, prov: {} }],
    ['expiry not finite', { session: { ...SESSION, accessExpiresAt: '1' }, prov: {} }, null],
    ['prov missing', { session: SESSION }, null],
    ['prov an array', { session: SESSION, prov: [] }, null],
  ])('%s', (_name, stored, expected) => {
    expect(parseDeviceRecord(JSON.stringify(stored))).toEqual(expected);
  });

  it('text that is not JSON is no record', () => {
    expect(parseDeviceRecord('{')).toBeNull();
  });
});

describe('device tokens of an answer', () => {
  const tokens = { accessToken: 'A', accessTokenExpiresAt: '2030-01-01T00:00:00Z', refreshToken: 'R', refreshTokenExpiresAt: '2030-02-01T00:00:00Z' };
  it.each<[string, unknown, boolean]>([
    ['nested', { deviceSession: tokens, username: 'u' }, true],
    ['top level', tokens, true],
    ['empty access token', { ...tokens, accessToken: '' }, false],
    ['bad date', { ...tokens, refreshTokenExpiresAt: 'soon' }, false],
    ['number date', { ...tokens, accessTokenExpiresAt: 5 }, false],
  ])('%s', (_name, answer, ok) => {
    const read = readDeviceTokens(answer);
    expect(read !== null).toBe(ok);
    if (read) expect(read.accessExpiresAt).toBe(Date.parse('2030-01-01T00:00:00Z'));
  });
});

describe('connect host rules', () => {
  it.each<[string, Record<string, unknown>, string | null, string, string | undefined]>([
    ['IPv4 kept', { connectHost: '10.0.0.9', registrarHost: 'pbx.example' }, '192.168.1.1', 'https://a.example', '10.0.0.9'],
    ['name replaced by the link address', { connectHost: 'pbx.example', registrarHost: 'pbx.example' }, '192.168.1.1', 'https://a.example', '192.168.1.1'],
    ['loopback registrar takes the service address', { registrarHost: '127.0.0.1' }, null, 'http://10.1.2.3:3410', '10.1.2.3'],
    ['loopback registrar, loopback service', { registrarHost: '127.0.0.1' }, null, 'http://127.0.0.1:3410', undefined],
    ['localhost registrar, named service', { registrarHost: 'LOCALHOST' }, null, 'https://a.example', undefined],
    ['dot-localhost registrar', { registrarHost: 'pbx.localhost' }, null, 'http://192.168.0.4:3410', '192.168.0.4'],
    ['public registrar', { registrarHost: 'sip.example' }, null, 'http://10.1.2.3:3410', undefined],
  ])('%s', (_name, prov, link, base, expected) => {
    expect(normaliseConnectHost(prov, link, base).connectHost).toBe(expected);
  });
});

describe('provisioning JSON', () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['version 2 with domain and proxy kept', { version: 2, domain: 'd', proxy: 'p' }, { version: 2 }],
    ['version 2 without proxy dropped', { version: 2, domain: 'd' }, { version: undefined }],
    ['version 1 dropped', { version: 1, domain: 'd', proxy: 'p' }, { version: undefined }],
    ['version 2 with an empty proxy dropped', { version: 2, domain: 'd', proxy: '' }, { version: undefined }],
    ['own fields replaced', { instanceId: 'x', platform: 'windows', extra: [1] }, { instanceId: 'urn:uuid:i', platform: 'linux', extra: [1], codecPreference: 'opus', appVersion: '0.2.57' }],
  ])('%s', (_name, prov, expected) => {
    const json = JSON.parse(buildProvisionJson(prov, 'urn:uuid:i', 'https://a.example', 'opus', PLATFORM)) as Record<string, unknown>;
    for (const [key, value] of Object.entries(expected)) expect(json[key]).toEqual(value);
  });

  it.each<[Record<string, unknown>, boolean]>([
    [{ username: '201', realm: 'r', ha1: '0123456789abcdef0123456789ABCDEF' }, true],
    [{ username: '201', realm: 'r', ha1: '0123456789abcdef0123456789abcde' }, false],
    [{ username: '', realm: 'r', ha1: '0123456789abcdef0123456789abcdef' }, false],
    [{ username: '201', ha1: '0123456789abcdef0123456789abcdef' }, false],
  ])('SIP credentials %j', (prov, ok) => {
    expect(hasSipCredentials(prov)).toBe(ok);
  });

  it.each([
    [' PBX.Example.COM ', 'https://pbx.example.com'],
    ['10.1.2.3', null],
    ['single', null],
    [5, null],
  ])('base from realm %j', (realm, base) => {
    expect(baseFromRealm({ realm })).toBe(base);
  });
});

describe('SIP instance id', () => {
  beforeEach(() => installMemoryStorage());
  it('is created once and kept', () => {
    const first = sipInstanceId();
    expect(first).toMatch(/^urn:uuid:[0-9a-f-]{36}$/);
    expect(sipInstanceId()).toBe(first);
  });
  it('a malformed stored value is replaced; upper case is accepted', () => {
    localStorage.setItem('tovra-softphone-instance-urn-v1', 'urn:uuid:nope');
    expect(sipInstanceId()).not.toBe('urn:uuid:nope');
    localStorage.setItem('tovra-softphone-instance-urn-v1', 'urn:uuid:3F2504E0-4F89-11D3-9A0C-0305E82C3301');
    expect(sipInstanceId()).toBe('urn:uuid:3F2504E0-4F89-11D3-9A0C-0305E82C3301');
  });
  it('without storage a fresh value each time', () => {
    (localStorage as unknown as { failing: boolean }).failing = true;
    expect(sipInstanceId()).not.toBe(sipInstanceId());
  });
});

import { afterAll, afterEach, describe, expect, it } from 'vitest';
import {
  apiBase,
  buildValues,
  companyAddressNeeded,
  discoveryBase,
  isPrivateOrLocalHost,
  localAddressesAllowed,
  normaliseCompanyAddress,
  sameOriginMode,
  setApiBase,
  setBuildValues,
  type BuildValues,
} from './api-base';

const PRODUCTION: BuildValues = { apiBase: 'https://console.vyn.example/', discoveryBase: '', production: true, development: false };
const LOCAL: BuildValues = { apiBase: 'http://127.0.0.1:3410', discoveryBase: '', production: true, development: false };
const DEVELOPMENT: BuildValues = { ...PRODUCTION, development: true };

afterEach(() => setBuildValues(PRODUCTION));
// Test files may share a process: the next one finds the build values as they were.
const AT_LOAD = buildValues();
afterAll(() => setBuildValues(AT_LOAD));

describe('company address normalisation', () => {
  it.each<[string, BuildValues, string, string | null]>([
    ['production: capitals, https and one slash', PRODUCTION, ' HTTPS://Company.Example.COM/ ', 'https://company.example.com'],
    ['production: plain name', PRODUCTION, 'acme.vyn.example', 'https://acme.vyn.example'],
    ['production: single label', PRODUCTION, 'company', null],
    ['production: http scheme', PRODUCTION, 'http://company.example.com', null],
    ['production: port', PRODUCTION, 'company.example.com:8443', null],
    ['production: path', PRODUCTION, 'company.example.com/x', null],
    ['production: numeric last label', PRODUCTION, '10.1.2.3', null],
    ['production: local with lab port', PRODUCTION, '127.0.0.1:3410', null],
    ['production: hyphen at label edge', PRODUCTION, '-acme.example.com', null],
    ['production: two slashes', PRODUCTION, 'acme.example.com//', null],
    ['local build: lab port without scheme', LOCAL, '127.0.0.1:3410', 'http://127.0.0.1:3410'],
    ['local build: other port without scheme', LOCAL, '192.168.1.4:8443', 'https://192.168.1.4:8443'],
    ['local build: localhost with https', LOCAL, 'https://localhost:9000/', 'https://localhost:9000'],
    ['local build: http on another port', LOCAL, 'http://127.0.0.1:3411', null],
    ['local build: dot-localhost name', LOCAL, 'pbx.localhost:3410', 'http://pbx.localhost:3410'],
    ['local build: domain still works', LOCAL, 'acme.example.com', 'https://acme.example.com'],
    ['local build: one-digit port', LOCAL, '127.0.0.1:9', null],
    ['development: http on any port', DEVELOPMENT, 'http://10.0.0.2:8080', 'http://10.0.0.2:8080'],
  ])('%s', (_name, build, text, expected) => {
    setBuildValues(build);
    expect(normaliseCompanyAddress(text)).toBe(expected);
  });

  it.each<[string, BuildValues, boolean]>([
    ['https domain default', PRODUCTION, false],
    ['http loopback default', LOCAL, true],
    ['development flag', DEVELOPMENT, true],
    ['same-origin build', { apiBase: '', discoveryBase: '', production: true, development: false }, false],
    ['https on an address', { apiBase: 'https://10.0.0.1', discoveryBase: '', production: true, development: false }, true],
  ])('local addresses allowed: %s', (_name, build, allowed) => {
    setBuildValues(build);
    expect(localAddressesAllowed()).toBe(allowed);
  });
});

describe('API base in force', () => {
  it('drops one trailing slash of the build base and of a set base', () => {
    setBuildValues(PRODUCTION);
    expect(apiBase()).toBe('https://console.vyn.example');
    expect(discoveryBase()).toBe('https://console.vyn.example');
    setApiBase('https://acme.example.com/');
    expect(apiBase()).toBe('https://acme.example.com');
    setApiBase(null);
    expect(apiBase()).toBe('https://console.vyn.example');
  });

  it('a development build without a base uses the loopback fallback', () => {
    setBuildValues({ apiBase: '', discoveryBase: '', production: false, development: true });
    expect(apiBase()).toBe('http://127.0.0.1:3110');
  });
});

describe('private or local host', () => {
  it.each([
    ['localhost', true], ['PBX.LOCALHOST', true], ['10.9.9.9', true], ['127.0.0.1', true],
    ['172.16.0.1', true], ['172.32.0.1', false], ['192.168.0.1', true], ['169.254.1.1', true],
    ['100.64.0.1', true], ['100.128.0.1', false], ['8.8.8.8', false], ['10.0.0.256', false],
    ['example.com', false],
  ])('%s', (host, expected) => {
    expect(isPrivateOrLocalHost(host)).toBe(expected);
  });
});

describe('a build without an API base', () => {
  const NONE: BuildValues = { apiBase: '', discoveryBase: '', production: true, development: false };
  it.each<[string, BuildValues, string, boolean, boolean]>([
    ['served by the service over https', NONE, 'https:', true, false],
    ['served over http', NONE, 'http:', true, false],
    ['in the desktop window, from the app scheme', NONE, 'vyn:', false, true],
    ['with a base, in the desktop window', PRODUCTION, 'vyn:', false, false],
    ['with a base, served over https', PRODUCTION, 'https:', false, false],
  ])('%s', (_name, build, protocol, sameOrigin, addressNeeded) => {
    setBuildValues(build);
    expect(sameOriginMode(protocol)).toBe(sameOrigin);
    expect(companyAddressNeeded(protocol)).toBe(addressNeeded);
  });
});

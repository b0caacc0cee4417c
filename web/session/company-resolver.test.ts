import { afterAll, afterEach, describe, expect, it, vi } from 'vitest';
import { apiBase, buildValues, setBuildValues, type BuildValues } from '../app/api-base';
import { CompanyResolver } from './company-resolver';

const NO_BASE = { apiBase: '', discoveryBase: '', production: true, development: false };
afterEach(() => {
  setBuildValues({ apiBase: 'https://console.vyn.example', discoveryBase: '', production: true, development: false });
  vi.unstubAllGlobals();
});
// Test files may share a process: the next one finds the build values as they were.
const AT_LOAD = buildValues();
afterAll(() => setBuildValues(AT_LOAD));

describe('a build without an API base', () => {
  it('in the desktop window: no discovery; the e-mail waits for a company address, which then serves', async () => {
    setBuildValues(NO_BASE);
    vi.stubGlobal('location', { protocol: 'vyn-app:' });
    const fetchImpl = vi.fn();
    const resolver = new CompanyResolver(fetchImpl);
    expect(await resolver.resolve('ana@acme.test')).toEqual({ ready: false, notice: 'unavailable' });
    expect(resolver.pin('acme.vyn.example')).toBe(true);
    expect(await resolver.resolve('ana@acme.test')).toEqual({ ready: true });
    expect(apiBase()).toBe('https://acme.vyn.example');
    expect(fetchImpl).not.toHaveBeenCalled();
  });

  it('served by the service: the e-mail goes straight on, to the page\'s own origin', async () => {
    setBuildValues(NO_BASE);
    vi.stubGlobal('location', { protocol: 'https:' });
    const fetchImpl = vi.fn();
    expect(await new CompanyResolver(fetchImpl).resolve('ana@acme.test')).toEqual({ ready: true });
    expect(apiBase()).toBe('');
    expect(fetchImpl).not.toHaveBeenCalled();
  });
});

const PRODUCTION: BuildValues = { apiBase: 'https://console.vyn.example', discoveryBase: '', production: true, development: false };
const LOCAL: BuildValues = { apiBase: 'http://127.0.0.1:3410', discoveryBase: '', production: true, development: false };

describe('discovery answers', () => {
  it.each<[string, BuildValues, string, string | null, string | null]>([
    ['a host name', PRODUCTION, 'acme.vyn.example', 'https://acme.vyn.example', 'Acme'],
    ['a local address in the shipped build', PRODUCTION, '127.0.0.1:3410', null, null],
    ['a local address in a local build', LOCAL, '127.0.0.1:3410', 'http://127.0.0.1:3410', 'Acme'],
    ['a bare number in a local build', LOCAL, '127', null, null],
  ])('%s', async (_name, build, publicHost, base, name) => {
    setBuildValues(build);
    const resolver = new CompanyResolver(async () => new Response(JSON.stringify({ publicHost, tenantDisplayName: ' Acme ' }), { status: 200 }));
    const resolved = await resolver.resolve('ana@acme.test');
    expect(resolved).toEqual(base ? { ready: true } : { ready: false, notice: 'unavailable' });
    expect([resolver.host, resolver.name]).toEqual([base, name]);
    if (base) expect(apiBase()).toBe(base);
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { apiBase, setBuildValues, type BuildValues } from '../app/api-base';
import { CompanyResolver } from './company-resolver';

const PRODUCTION: BuildValues = { apiBase: 'https://console.vyn.example', discoveryBase: '', production: true, development: false };
const LOCAL: BuildValues = { apiBase: 'http://127.0.0.1:3410', discoveryBase: '', production: true, development: false };

afterEach(() => setBuildValues(PRODUCTION));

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

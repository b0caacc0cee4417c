import { afterEach, describe, expect, it, vi } from 'vitest';
import { apiBase, setBuildValues } from '../app/api-base';
import { CompanyResolver } from './company-resolver';

const NO_BASE = { apiBase: '', discoveryBase: '', production: true, development: false };
afterEach(() => {
  setBuildValues({ apiBase: 'https://console.vyn.example', discoveryBase: '', production: true, development: false });
  vi.unstubAllGlobals();
});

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

import { beforeEach, describe, expect, it } from 'vitest';
import { installMemoryStorage, type MemoryStorage } from '../tests/support/memory-storage';
import {
  SecureSessionStore,
  SESSION_KEYS,
  isInstallId,
} from './secure-session-store';
import { DEVICE_SESSION_KEY, INSTALL_ID_KEY, LEGACY_BASE_KEY, LEGACY_TOKEN_KEY } from './storage-keys';

let local: MemoryStorage;

interface FakeHost {
  invoke: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  writes: string[];
  document: string | null;
}

function fakeHost(options: { available?: unknown; document?: string | null; failWrites?: number; failRead?: boolean } = {}): FakeHost {
  let failWrites = options.failWrites ?? 0;
  const host: FakeHost = {
    writes: [],
    document: options.document ?? null,
    invoke: async (name, args) => {
      if (name === 'secure_session_available') return options.available ?? true;
      if (name === 'session_store_read') {
        if (options.failRead) throw 'The protected session store could not be read';
        return host.document;
      }
      if (name === 'session_store_write') {
        await new Promise((r) => setTimeout(r, 1));
        const json = String(args?.json);
        if (failWrites > 0) {
          failWrites -= 1;
          host.writes.push(`failed:${json}`);
          throw 'The protected session store could not be written';
        }
        host.writes.push(json);
        host.document = json;
        return null;
      }
      throw `unknown command ${name}`;
    },
  };
  return host;
}

beforeEach(() => {
  local = installMemoryStorage().local;
});

describe('restore shapes', () => {
  it.each<[string, string | null, Record<string, string> | 'fails']>([
    ['legacy document', '{"session":{"a":1},"prov":{}}', { [DEVICE_SESSION_KEY]: '{"session":{"a":1},"prov":{}}' }],
    ['version 1', `{"version":1,"values":{"${LEGACY_TOKEN_KEY}":"tok","other":"x"}}`, { [LEGACY_TOKEN_KEY]: 'tok' }],
    ['version 1 with a number value', `{"version":1,"values":{"${LEGACY_TOKEN_KEY}":5,"${INSTALL_ID_KEY}":"abc"}}`, { [INSTALL_ID_KEY]: 'abc' }],
    ['an array', '[]', 'fails'],
    ['version 2', '{"version":2,"values":{}}', 'fails'],
    ['not JSON', '{oops', 'fails'],
  ])('%s', async (_name, document, expected) => {
    const host = fakeHost({ document });
    const store = new SecureSessionStore(host.invoke);
    if (expected === 'fails') {
      await expect(store.restore()).rejects.toBeTruthy();
      return;
    }
    await store.restore();
    const values = Object.fromEntries(SESSION_KEYS.flatMap((k) => (store.read(k) === null ? [] : [[k, store.read(k)]])));
    expect(values).toEqual(expected);
  });

  it('a number value is left out of the next write', async () => {
    const host = fakeHost({ document: `{"version":1,"values":{"${LEGACY_TOKEN_KEY}":5}}` });
    const store = new SecureSessionStore(host.invoke);
    await store.restore();
    await store.write(INSTALL_ID_KEY, 'id-1');
    expect(host.writes).toEqual([`{"version":1,"values":{"${INSTALL_ID_KEY}":"id-1"}}`]);
  });

  it('first run migrates local storage, takes the last company as legacy base and clears the keys', async () => {
    local.setItem(LEGACY_TOKEN_KEY, 'legacy');
    local.setItem('tovra-softphone-last-company', 'https://acme.example.com');
    local.setItem(INSTALL_ID_KEY, '');
    const host = fakeHost();
    const store = new SecureSessionStore(host.invoke);
    await store.restore();
    expect(host.writes).toEqual([
      `{"version":1,"values":{"${LEGACY_TOKEN_KEY}":"legacy","${LEGACY_BASE_KEY}":"https://acme.example.com"}}`,
    ]);
    expect(SESSION_KEYS.filter((k) => local.getItem(k) !== null)).toEqual([]);
  });

  it('first run with nothing stored writes an empty document', async () => {
    const host = fakeHost();
    await new SecureSessionStore(host.invoke).restore();
    expect(host.writes).toEqual(['{"version":1,"values":{}}']);
  });

  it('a failing first-run write fails restore and leaves local storage as it was', async () => {
    local.setItem(LEGACY_TOKEN_KEY, 'legacy');
    const host = fakeHost({ failWrites: 1 });
    await expect(new SecureSessionStore(host.invoke).restore()).rejects.toBe('The protected session store could not be written');
    expect(local.getItem(LEGACY_TOKEN_KEY)).toBe('legacy');
    await new SecureSessionStore(host.invoke).restore();
    expect(local.getItem(LEGACY_TOKEN_KEY)).toBeNull();
  });

  it('an unreadable store fails restore', async () => {
    await expect(new SecureSessionStore(fakeHost({ failRead: true }).invoke).restore()).rejects.toBeTruthy();
  });

  it('a store that is not exactly available keeps values in local storage', async () => {
    const host = fakeHost({ available: 'true' });
    const store = new SecureSessionStore(host.invoke);
    await store.restore();
    await store.write(LEGACY_TOKEN_KEY, 'x');
    expect(local.getItem(LEGACY_TOKEN_KEY)).toBe('x');
    expect(host.writes).toEqual([]);
    expect(await store.readDurable(LEGACY_TOKEN_KEY)).toEqual({ state: 'unavailable' });
  });
});

describe('writes', () => {
  it('three writes reach the host in call order even when the first fails, each whole', async () => {
    const host = fakeHost({ document: '{"version":1,"values":{}}', failWrites: 1 });
    const store = new SecureSessionStore(host.invoke);
    await store.restore();
    const first = store.write(LEGACY_TOKEN_KEY, 'a');
    const second = store.write(LEGACY_BASE_KEY, 'https://b.example');
    const third = store.write(LEGACY_TOKEN_KEY, null);
    await expect(first).rejects.toBeTruthy();
    await second;
    await third;
    expect(host.writes).toEqual([
      `failed:{"version":1,"values":{"${LEGACY_TOKEN_KEY}":"a"}}`,
      `{"version":1,"values":{"${LEGACY_TOKEN_KEY}":"a","${LEGACY_BASE_KEY}":"https://b.example"}}`,
      `{"version":1,"values":{"${LEGACY_BASE_KEY}":"https://b.example"}}`,
    ]);
    expect(store.read(LEGACY_TOKEN_KEY)).toBeNull();
  });

  it('a refused write never puts a session value in local storage', async () => {
    const host = fakeHost({ document: '{"version":1,"values":{}}', failWrites: 5 });
    const store = new SecureSessionStore(host.invoke);
    await store.restore();
    await expect(store.write(DEVICE_SESSION_KEY, '{"session":{}}')).rejects.toBeTruthy();
    expect(SESSION_KEYS.filter((k) => local.getItem(k) !== null)).toEqual([]);
  });
});

describe('durable read', () => {
  it.each<[string, string | null, string, unknown]>([
    ['legacy document, device key', '{"session":{},"prov":{}}', DEVICE_SESSION_KEY, { state: 'fresh', value: '{"session":{},"prov":{}}' }],
    ['legacy document, other key', '{"session":{},"prov":{}}', LEGACY_TOKEN_KEY, { state: 'fresh', value: null }],
    ['version 1', `{"version":1,"values":{"${LEGACY_TOKEN_KEY}":"t"}}`, LEGACY_TOKEN_KEY, { state: 'fresh', value: 't' }],
    ['other object', '{"x":1}', LEGACY_TOKEN_KEY, { state: 'fresh', value: null }],
    ['not JSON', 'nope', LEGACY_TOKEN_KEY, { state: 'unavailable' }],
  ])('%s', async (_name, later, key, expected) => {
    const host = fakeHost({ document: '{"version":1,"values":{}}' });
    const store = new SecureSessionStore(host.invoke);
    await store.restore();
    host.document = later;
    expect(await store.readDurable(key)).toEqual(expected);
  });
});

describe('installation id form', () => {
  it.each([
    ['abc-DEF_1.2', true], ['has blank', false], ['x'.repeat(128), true], ['x'.repeat(129), false], ['', false], ['é', false],
  ])('%s', (value, ok) => {
    expect(isInstallId(value)).toBe(ok);
  });
});

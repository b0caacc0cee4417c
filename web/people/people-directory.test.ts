import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMemoryStorage, type MemoryStorage } from '../tests/support/memory-storage';
import { PeopleDirectory } from './people-directory';
import type { StreamCallbacks } from './presence';
import { LOCAL_FAVOURITES_KEY } from '../app/storage-keys';

interface Call {
  method: string;
  path: string;
  body: unknown;
}

// A fake service: answers by "METHOD path"; an answer can be held until the test lets it go.
function fakeService(routes: Record<string, { status: number; body?: unknown } | (() => Promise<{ status: number; body?: unknown }>)>) {
  const calls: Call[] = [];
  vi.stubGlobal('fetch', async (input: string, init: RequestInit) => {
    const url = new URL(input, 'http://svc.test');
    const method = init.method ?? 'GET';
    calls.push({ method, path: url.pathname, body: init.body ? JSON.parse(String(init.body)) : undefined });
    const route = routes[`${method} ${url.pathname}`] ?? { status: 404, body: { error: 'not_found' } };
    const answer = typeof route === 'function' ? await route() : route;
    return new Response(answer.body === undefined ? null : JSON.stringify(answer.body), { status: answer.status });
  });
  return calls;
}

const book = (...people: [string, string, string?][]) => ({ status: 200, body: { results: people.map(([id, number, name]) => ({ id, number, name: name ?? `N${id}` })) } });
const favs = (...list: { id: string; targetId: string; kind: string; number: string }[]) => ({ status: 200, body: { favourites: list.map((f, i) => ({ ...f, ordinal: i, name: f.id })) } });
const settle = () => new Promise((r) => setTimeout(r, 0));

function fakeStream() {
  const started: StreamCallbacks[] = [];
  let stops = 0;
  return {
    started,
    get stops() {
      return stops;
    },
    start: (_url: string, _token: string, on: StreamCallbacks) => {
      started.push(on);
      return () => {
        stops += 1;
      };
    },
  };
}

let local: MemoryStorage;
beforeEach(() => {
  local = installMemoryStorage().local;
});
afterEach(() => vi.unstubAllGlobals());

describe('phone book status', () => {
  it('loading, ready, then stale when a reload fails and ready again', async () => {
    let fail = false;
    fakeService({ 'GET /api/phonebook/lookup': async () => (fail ? { status: 500 } : book(['a', '2001'])) });
    const d = new PeopleDirectory(fakeStream().start);
    expect(d.status).toBe('idle');
    d.configure('tok', false, '200');
    expect(d.status).toBe('loading');
    await settle();
    expect([d.status, d.stale, d.contacts.map((c) => c.id)]).toEqual(['ready', false, ['a']]);
    fail = true;
    await d.reload();
    expect([d.status, d.stale, d.contacts.length]).toEqual(['ready', true, 1]);
    fail = false;
    await d.reload();
    expect(d.stale).toBe(false);
  });

  it('a first failure is an error; only the latest load is applied', async () => {
    const answers: ((v: { status: number; body?: unknown }) => void)[] = [];
    fakeService({ 'GET /api/phonebook/lookup': () => new Promise((ok) => answers.push(ok)) });
    const d = new PeopleDirectory(fakeStream().start);
    d.configure('tok', false, '');
    const second = d.reload();
    await settle();
    answers[1]?.({ status: 500 });
    await second;
    expect(d.status).toBe('error');
    answers[0]?.(book(['old', '1']));
    await settle();
    expect(d.status).toBe('error');
  });

  it('the stream runs only while allowed; a closed stream with colleague data is stale', async () => {
    fakeService({ 'GET /api/phonebook/lookup': book(['a', '2001']) });
    const stream = fakeStream();
    const d = new PeopleDirectory(stream.start);
    d.configure('tok', false, '200');
    expect(stream.started).toHaveLength(0);
    d.configure('tok', true, '200');
    const on = stream.started[0] as StreamCallbacks;
    await settle();
    on.state('closed');
    expect(d.stale).toBe(false);
    on.snapshot({ generatedAt: '', hiddenStates: [], colleagues: [{ extensionId: 'x', number: '2001', state: 'dnd' }, { extensionId: 'me', number: '200', state: 'available' }] });
    expect(d.stale).toBe(true);
    expect(d.contacts.map((c) => [c.id, c.presence])).toEqual([['a', 'dnd']]);
    on.state('open');
    expect(d.stale).toBe(false);
    d.configure('tok', false, '200');
    expect(stream.stops).toBe(1);
    d.configure('other', true, '200');
    expect(d.colleagues).toBeNull();
    stream.started[0]?.change({ changed: [{ extensionId: 'late', number: '9', state: 'available' }] });
    expect(d.colleagues).toBeNull();
  });
});

describe('favourites', () => {
  it('404: kept on this device and read back by a new directory', async () => {
    fakeService({ 'GET /api/phonebook/lookup': book(['a', '2001']) });
    const d = new PeopleDirectory(fakeStream().start);
    d.configure('tok', false, '');
    await settle();
    expect(d.favouritesOnServer).toBe(false);
    expect(d.toggleFavourite('20-01')).toBe(true);
    expect(d.favouriteContacts.map((c) => c.id)).toEqual(['a']);
    const again = new PeopleDirectory(fakeStream().start);
    again.configure('tok', false, '');
    await settle();
    expect([again.isFavourite('2001'), local.getItem(LOCAL_FAVOURITES_KEY)]).toEqual([true, '["20-01"]']);
    expect(again.toggleFavourite('2001')).toBe(false);
    expect(again.favourites).toEqual([]);
  });

  it('500: server mode with nothing shown', async () => {
    local.setItem(LOCAL_FAVOURITES_KEY, '["2001"]');
    fakeService({ 'GET /api/phonebook/lookup': book(['a', '2001']), 'GET /api/me/favourites': { status: 500 } });
    const d = new PeopleDirectory(fakeStream().start);
    d.configure('tok', false, '');
    await settle();
    expect([d.favouritesOnServer, d.favourites]).toEqual([true, []]);
  });

  it('server mode: add shows a pending entry, kinds follow the colleague match, failures restore', async () => {
    let postStatus = 500;
    const calls = fakeService({
      'GET /api/phonebook/lookup': book(['pb1', '2001'], ['x2', '2002'], ['pb3', '3000']),
      'GET /api/me/favourites': favs(),
      'POST /api/me/favourites': async () => (postStatus === 200 ? favs({ id: 'f1', targetId: 'x2', kind: 'extension', number: '2002' }) : { status: postStatus }),
    });
    const stream = fakeStream();
    const d = new PeopleDirectory(stream.start);
    d.configure('tok', true, '');
    await settle();
    stream.started[0]?.snapshot({ generatedAt: '', hiddenStates: [], colleagues: [{ extensionId: 'x1', number: '2001', state: 'available' }, { extensionId: 'x2', number: '2002', state: 'available' }] });
    expect(d.toggleFavourite('9999')).toBe(false);
    expect(d.toggleFavourite('2001')).toBe(true);
    expect(d.favourites).toEqual(['2001']);
    await settle();
    expect(d.favourites).toEqual([]);
    postStatus = 200;
    d.toggleFavourite('2002');
    await settle();
    expect(calls.filter((c) => c.method === 'POST').map((c) => c.body)).toEqual([
      { kind: 'contact', targetId: 'pb1' },
      { kind: 'extension', targetId: 'x2' },
    ]);
    expect(d.favouriteContacts.map((c) => c.id)).toEqual(['x2']);
  });

  it('server mode: remove at once, restore on failure; reorder sends the ids, not while one is pending', async () => {
    let held: ((v: { status: number; body?: unknown }) => void) | null = null;
    const three = [
      { id: 'f1', targetId: 't1', kind: 'contact', number: '1001' },
      { id: 'f2', targetId: 't2', kind: 'contact', number: '1002' },
      { id: 'f3', targetId: 't3', kind: 'contact', number: '1003' },
    ];
    const calls = fakeService({
      'GET /api/phonebook/lookup': book(['a', '1001'], ['b', '1002'], ['c', '1003'], ['d', '1004']),
      'GET /api/me/favourites': favs(...three),
      'DELETE /api/me/favourites/f2': { status: 500 },
      'PUT /api/me/favourites/order': { status: 500 },
      'POST /api/me/favourites': () => new Promise((ok) => (held = ok)),
    });
    const d = new PeopleDirectory(fakeStream().start);
    d.configure('tok', false, '');
    await settle();
    expect(d.toggleFavourite('1002')).toBe(false);
    expect(d.favourites).toEqual(['1001', '1003']);
    await settle();
    expect(d.favourites).toEqual(['1001', '1002', '1003']);
    d.moveFavourite(0, 2);
    expect(d.favourites).toEqual(['1002', '1003', '1001']);
    await settle();
    expect(calls.find((c) => c.method === 'PUT')?.body).toEqual({ ids: ['f2', 'f3', 'f1'] });
    expect(d.favourites).toEqual(['1001', '1002', '1003']);
    d.toggleFavourite('1004');
    d.moveFavourite(3, 0);
    expect(d.favourites).toEqual(['1004', '1001', '1002', '1003']);
    expect(calls.filter((c) => c.method === 'PUT')).toHaveLength(1);
    d.moveFavourite(1, 1);
    d.moveFavourite(0, 9);
    expect(d.favourites).toEqual(['1004', '1001', '1002', '1003']);
    (held as unknown as (v: { status: number }) => void)({ status: 500 });
  });
});

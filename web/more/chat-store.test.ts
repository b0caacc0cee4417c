import { describe, expect, it } from 'vitest';
import type { JsonStreamCallbacks } from '../app/event-stream';
import { ChatStore } from './chat-store';

const settle = () => new Promise((r) => setTimeout(r, 0));

/** A fake service answering "METHOD path" (query left out), with every request recorded. */
function fakeFetch(routes: Record<string, { status: number; body?: unknown }>) {
  const calls: { method: string; path: string; body: unknown }[] = [];
  const fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input), 'http://svc.test');
    const method = init?.method ?? 'GET';
    calls.push({ method, path: url.pathname + url.search, body: init?.body ? JSON.parse(String(init.body)) : undefined });
    const answer = routes[`${method} ${url.pathname}`] ?? { status: 404, body: { error: 'not_found' } };
    return new Response(answer.body === undefined ? null : JSON.stringify(answer.body), { status: answer.status });
  };
  return { calls, fetch };
}

function fakeStream() {
  const streams: { on: JsonStreamCallbacks; stopped: boolean }[] = [];
  return {
    streams,
    start: (_url: string, _token: string, on: JsonStreamCallbacks) => {
      const s = { on, stopped: false };
      streams.push(s);
      return () => {
        s.stopped = true;
      };
    },
  };
}

const t = (id: string, lastEventAt: string, unread = 0) => ({ id, lastEventAt, unread });

describe('chat store', () => {
  it('loads with a token, runs the stream only while live, and counts unread', async () => {
    const service = fakeFetch({ 'GET /api/me/chat/threads': { status: 200, body: { threads: [t('a', '2026-01-02', 2), t('b', '2026-01-01', 1)] } } });
    const stream = fakeStream();
    const store = new ChatStore(stream.start, service.fetch);
    store.configure('tok', false);
    expect(store.state.status).toBe('loading');
    await settle();
    expect(store.state.threads.map((x) => x.id)).toEqual(['a', 'b']);
    expect(store.unread).toBe(3);
    expect(stream.streams).toHaveLength(0);
    store.configure('tok', true);
    expect(stream.streams).toHaveLength(1);
    store.configure('tok', false);
    expect(stream.streams[0]?.stopped).toBe(true);
    store.configure(null, true);
    expect(store.state).toEqual({ status: 'idle', threads: [] });
    expect(stream.streams).toHaveLength(1);
  });

  it('a snapshot replaces the list; changes merge newest first; a reload failure keeps the list', async () => {
    const service = fakeFetch({ 'GET /api/me/chat/threads': { status: 500, body: {} } });
    const stream = fakeStream();
    const store = new ChatStore(stream.start, service.fetch);
    store.configure('tok', true);
    await settle();
    expect(store.state.status).toBe('error');
    const on = stream.streams[0]?.on as JsonStreamCallbacks;
    on.frame('snapshot', { threads: [t('b', '2026-01-01'), t('a', '2026-01-02')] });
    expect(store.state.status).toBe('ready');
    expect(store.state.threads.map((x) => x.id)).toEqual(['b', 'a']);
    on.frame('chat', { changed: [t('b', '2026-01-03', 4)], removed: ['zz'] });
    expect(store.state.threads.map((x) => x.id)).toEqual(['b', 'a']);
    on.frame('chat', { removed: ['b'] });
    expect(store.state.threads.map((x) => x.id)).toEqual(['a']);
    on.frame('presence', { changed: [t('c', '2027')] });
    expect(store.state.threads.map((x) => x.id)).toEqual(['a']);
    await store.reload();
    expect(store.state).toMatchObject({ status: 'error', threads: [{ id: 'a' }] });
  });

  it('requests: messages, read mark, send, direct and group conversations', async () => {
    const service = fakeFetch({
      'GET /api/me/chat/threads': { status: 200, body: { threads: [] } },
      'GET /api/me/chat/threads/a%2Fb/messages': { status: 200, body: { messages: [{ id: 'm1', text: 'oi' }] } },
      'PUT /api/me/chat/threads/a%2Fb/read': { status: 200, body: { read: 3 } },
      'POST /api/me/chat/threads/a%2Fb/messages': { status: 201, body: { event: { id: 'e1', at: '2026-01-01T10:00:00Z' } } },
      'POST /api/me/chat/threads': { status: 201, body: { thread: { id: 't9' } } },
      'POST /api/me/chat/groups': { status: 201, body: { thread: {} } },
    });
    const store = new ChatStore(fakeStream().start, service.fetch);
    store.configure('tok', false);
    await settle();
    expect(await store.messages('a/b')).toEqual({ ok: true, data: [{ id: 'm1', at: '', direction: 'in', text: 'oi', actor: null }] });
    expect(service.calls.at(-1)?.path).toBe('/api/me/chat/threads/a%2Fb/messages?limit=50');
    await store.markRead('a/b');
    expect(await store.send('a/b', 'hello')).toEqual({ ok: true, data: { id: 'e1', at: '2026-01-01T10:00:00Z', direction: 'out', text: 'hello', actor: null } });
    expect(await store.openPeer('202')).toEqual({ ok: true, data: 't9' });
    expect(await store.createGroup(['202', '203'], null)).toEqual({ ok: true, data: '' });
    await settle();
    const sent = service.calls.filter((c) => c.method !== 'GET').map((c) => [c.method, c.path, c.body]);
    expect(sent).toEqual([
      ['PUT', '/api/me/chat/threads/a%2Fb/read', undefined],
      ['POST', '/api/me/chat/threads/a%2Fb/messages', { text: 'hello' }],
      ['POST', '/api/me/chat/threads', { peerExtension: '202' }],
      ['POST', '/api/me/chat/groups', { memberExtensions: ['202', '203'] }],
    ]);
    // A read mark, a send and a new direct thread each reload the list; an empty group id does not.
    expect(service.calls.filter((c) => c.method === 'GET' && c.path === '/api/me/chat/threads')).toHaveLength(4);
  });
});

import { describe, expect, it } from 'vitest';
import type { HistoryEntry } from './history-entry';
import { audioSource, boxMessages, readHeardSet, serviceMessage, serviceMessages, shownMessages, unheardCount, wantsTranscript } from './voicemail-item';

describe('service messages', () => {
  it.each([
    ['listened', { listened: true }, 'heard'],
    ['folder old, not listened', { folder: 'old', listened: false }, 'heard'],
    ['inbox', { folder: 'inbox' }, 'new'],
  ])('%s -> %s', (_name, over, state) => {
    expect(serviceMessage({ id: 'm1', caller: '1002', ...over })?.state).toBe(state);
  });

  it('reads every field and skips what is not listed', () => {
    const list = serviceMessages({
      messages: [
        { id: 'a/b', caller: '+5511987654321', callerName: '  Ana  ', durationMs: 12_600, createdAt: '2026-12-13T10:00:00.700Z', boxId: 'box1', transcript: { status: 'done', text: ' hello ' }, summary: { text: ' s ' }, urgent: true },
        { id: 'm2', caller: '1002', callerName: '   ', durationMs: 'x', createdAt: 'garbage', transcript: { status: '' } },
        { id: 'm3', caller: '1003', folder: 'deleted' },
        { id: '', caller: '1' },
        { id: 'm4' },
      ],
    });
    expect(list.map((m) => m.id)).toEqual(['a/b', 'm2']);
    expect(list[0]).toEqual({
      id: 'a/b',
      caller: '+5511987654321',
      displayName: 'Ana',
      durationSecs: 13,
      leftAt: Date.parse('2026-12-13T10:00:00Z') / 1000,
      state: 'new',
      playbackUrl: '/api/me/voicemail/messages/a%2Fb/audio',
      boxId: 'box1',
      transcript: { status: 'done', text: 'hello' },
      summary: 's',
      urgent: true,
    });
    expect(list[1]).toMatchObject({ displayName: null, durationSecs: 0, leftAt: 0, boxId: '', transcript: null });
    expect(serviceMessages({ messages: {} })).toEqual([]);
  });
});

describe("the engine's box", () => {
  it('lists all but deleted messages; no state means heard', () => {
    const text = JSON.stringify({
      id: 'default',
      extension: 'unknown',
      unread: 1,
      messages: [
        { id: 'v1', caller: '1002', displayName: null, durationSecs: 4, leftAt: 10, state: 'new', playbackUrl: 'https://vm.example/v1.wav', boxId: 'b' },
        { id: 'v2', caller: '1003', displayName: 'Bia', durationSecs: 5, leftAt: 20, state: 'deleted', playbackUrl: null, boxId: 'b' },
        { id: 'v3', caller: '1004', durationSecs: 6, leftAt: 30, boxId: 'b' },
      ],
    });
    const list = boxMessages(text);
    expect(list?.map((m) => [m.id, m.state, m.playbackUrl])).toEqual([
      ['v1', 'new', 'https://vm.example/v1.wav'],
      ['v3', 'heard', null],
    ]);
    expect(unheardCount(list ?? [])).toBe(1);
    expect(boxMessages('{"id":"","extension":"","unread":0,"messages":[]}')).toEqual([]);
    expect(boxMessages('{}')).toEqual([]);
    expect(boxMessages('nope')).toBeNull();
  });
});

describe('shown list', () => {
  const m = (id: string, leftAt: number) => serviceMessage({ id, caller: '1', createdAt: new Date(leftAt * 1000).toISOString() })!;
  it('sorts newest first; an unparsed time sorts last', () => {
    const bad = serviceMessage({ id: 'bad', caller: '1', createdAt: 'x' })!;
    expect(shownMessages([m('a', 10), bad, m('b', 30)], []).map((x) => x.id)).toEqual(['b', 'a', 'bad']);
  });

  it('stands in the voicemail calls when there are no messages', () => {
    const entry: HistoryEntry = { id: 'p-c3', remote: '1005', displayName: null, direction: 'inbound', outcome: 'voicemail', startedAt: 99, durationSecs: 12, sipCallId: null, via: null, toVoicemail: false };
    expect(shownMessages([], [entry])).toEqual([
      { id: 'p-c3', caller: '1005', displayName: null, durationSecs: 12, leftAt: 99, state: 'heard', playbackUrl: null, boxId: '', transcript: null, summary: null, urgent: false },
    ]);
    expect(shownMessages([m('a', 1)], [entry]).map((x) => x.id)).toEqual(['a']);
  });

  it('asks for transcripts only while they are being made', () => {
    const base = serviceMessage({ id: 'a', caller: '1' })!;
    expect(wantsTranscript({ ...base, transcript: { status: 'queued', text: null } })).toBe(true);
    expect(wantsTranscript({ ...base, transcript: { status: 'running', text: null } })).toBe(true);
    expect(wantsTranscript({ ...base, transcript: { status: 'done', text: 'x' } })).toBe(false);
    expect(wantsTranscript({ ...base, playbackUrl: null, transcript: { status: 'queued', text: null } })).toBe(false);
  });
});

describe('audio source', () => {
  const api = 'http://127.0.0.1:3410';
  it.each([
    ['/api/me/voicemail/messages/a/audio', { kind: 'fetch', url: `${api}/api/me/voicemail/messages/a/audio`, bearer: true }],
    ['http://127.0.0.1:3410/media/a.wav', { kind: 'fetch', url: 'http://127.0.0.1:3410/media/a.wav', bearer: true }],
    ['http://other.example/a.wav', { kind: 'fetch', url: 'http://other.example/a.wav', bearer: false }],
    ['https://127.0.0.1:3410/a.wav', { kind: 'fetch', url: 'https://127.0.0.1:3410/a.wav', bearer: false }],
    ['blob:vyn-app://app/123', { kind: 'direct', url: 'blob:vyn-app://app/123' }],
    ['data:audio/wav;base64,AAAA', { kind: 'direct', url: 'data:audio/wav;base64,AAAA' }],
  ])('%s', (url, source) => expect(audioSource(url, api)).toEqual(source));
});

describe('heard set', () => {
  it('reads leniently', () => {
    expect([...readHeardSet('["a",1,"b"]')]).toEqual(['a', 'b']);
    expect(readHeardSet('{').size).toBe(0);
    expect(readHeardSet(null).size).toBe(0);
    expect(readHeardSet('{"a":1}').size).toBe(0);
  });
});

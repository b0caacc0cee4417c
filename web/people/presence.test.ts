import { describe, expect, it } from 'vitest';
import { applySnapshot, displayPresence, mergeChange, phoneBookPresence, readSnapshot, startPresenceStream, type ColleagueList, type PresenceSnapshot } from './presence';

const colleague = (extensionId: string, state: string, over: Record<string, unknown> = {}) => ({ extensionId, number: `1${extensionId}`, displayName: `P${extensionId}`, state, ...over });
const ids = (l: ColleagueList) => l.colleagues.map((c) => `${c.extensionId}:${c.state}`);

describe('snapshot and changes', () => {
  it.each([
    ['no hiddenStates hides away', { colleagues: [colleague('1', 'away'), colleague('2', 'available')] }, ['2:available']],
    ['an empty hiddenStates shows away', { hiddenStates: [], colleagues: [colleague('1', 'away'), colleague('2', 'available')] }, ['1:away', '2:available']],
    ['named hidden states', { hiddenStates: ['lunch', 3], colleagues: [colleague('1', 'lunch'), colleague('2', 'away')] }, ['2:away']],
    ['invalid elements are left out', { hiddenStates: [], colleagues: [colleague('1', 'sleeping'), { extensionId: '2', state: 'available' }, colleague('', 'available'), 'x'] }, []],
    ['colleagues not an array', { colleagues: {} }, []],
  ])('%s', (_name, snapshot, expected) => expect(ids(applySnapshot(readSnapshot(snapshot)))).toEqual(expected));

  it('reads fields: text only when non-empty, the number stands in for the name', () => {
    const [c] = applySnapshot(readSnapshot({ hiddenStates: [], colleagues: [{ extensionId: 'e', number: '1001', displayName: '', state: 'dnd', since: 5, photoRevision: Number.NaN, userId: 'u' }] })).colleagues;
    expect(c).toEqual({ extensionId: 'e', number: '1001', displayName: '1001', state: 'dnd', since: null, userId: 'u', departmentId: null, departmentName: null, photoRevision: null, avatarUrl: null, statusUntil: null });
  });

  it('merges removals, replacements in place, additions, and moves into hidden states', () => {
    let list = applySnapshot(readSnapshot({ hiddenStates: ['lunch'], colleagues: [colleague('1', 'available'), colleague('2', 'available'), colleague('3', 'available')] }));
    list = mergeChange(list, { removed: ['1', { extensionId: '9' }], changed: [colleague('3', 'on_call'), colleague('4', 'ringing'), colleague('2', 'lunch'), { extensionId: '7', state: 'bad' }] });
    expect(ids(list)).toEqual(['3:on_call', '4:ringing']);
    expect(ids(mergeChange({ hidden: ['away', 'offline'], colleagues: [] }, { changed: [colleague('5', 'available')] }))).toEqual(['5:available']);
  });

  it.each([
    ['available', 'registered'],
    ['paused', 'registered'],
    ['on_call', 'on-call'],
    ['ringing', 'ringing'],
    ['dnd', 'dnd'],
    ['away', 'away'],
    ['lunch', 'away'],
    ['business_trip', 'away'],
    ['unregistered', 'offline'],
  ] as const)('%s is shown as %s', (state, word) => expect(displayPresence(state)).toBe(word));

  it('phone-book words', () => {
    expect(['available', 'paused', 'offline', 'on_call', 'unregistered', 'dnd', 7].map(phoneBookPresence)).toEqual(['registered', 'registered', 'registered', 'on-call', 'offline', null, null]);
  });
});

function body(chunks: string[]): ReadableStream<Uint8Array> {
  const enc = new TextEncoder();
  return new ReadableStream({
    start(c) {
      for (const chunk of chunks) c.enqueue(enc.encode(chunk));
      c.close();
    },
  });
}

describe('stream client', () => {
  it('reads a frame split across chunks once, reconnects after 1, 2, 4, 8 s, and 1 s again after a stream that opened', async () => {
    const snapshots: PresenceSnapshot[] = [];
    const changes: unknown[] = [];
    const states: string[] = [];
    const waits: number[] = [];
    const answers: (() => Response)[] = [
      () => new Response(body(['event: snap', 'shot\ndata: {"hiddenStates":[],"colle', 'agues":[]}\n', '\n: ping\n\nevent: presence\ndata: {"changed":[]}\n\ndata: not json\n\nevent: other\ndata: {}\n\n'])),
      () => new Response('no', { status: 500 }),
      () => new Response('no', { status: 401 }),
      () => {
        throw new Error('network');
      },
      () => new Response(body([])),
    ];
    const requests: RequestInit[] = [];
    let stop: () => void = () => undefined;
    await new Promise<void>((done) => {
      stop = startPresenceStream(
        'http://svc/api/me/team/presence/stream',
        'tok',
        { snapshot: (s) => snapshots.push(s), change: (c) => changes.push(c), state: (s) => states.push(s) },
        async (_url, init) => {
          requests.push(init);
          const next = answers.shift();
          if (!next) {
            done();
            return new Promise<Response>(() => undefined);
          }
          return next();
        },
        async (ms) => {
          waits.push(ms);
        },
      );
    });
    stop();
    expect(snapshots).toEqual([{ generatedAt: '', hiddenStates: [], colleagues: [] }]);
    expect(changes).toEqual([{ changed: [] }]);
    expect(states).toEqual(['open', 'closed', 'closed', 'closed', 'closed', 'open', 'closed']);
    expect(waits).toEqual([1000, 2000, 4000, 8000, 1000]);
    expect(requests[0]?.headers).toEqual({ authorization: 'Bearer tok', accept: 'text/event-stream' });
  });
});

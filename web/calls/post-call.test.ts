import { describe, expect, it } from 'vitest';
import { newLeg, type CallLeg } from './call-leg';
import { emptyCallState, type CallState } from './call-state';
import { inCall, postCallCard, remember, type PostCallMemory } from './post-call';

const T0 = 1_700_000_000_000;

function leg(fields: Partial<CallLeg> = {}): CallLeg {
  return newLeg({ id: 'c1', remote: 'sip:2001@pbx.test', direction: 'outbound', phase: 'active', startedAt: T0, answeredAt: T0, codec: 'PCMU', ...fields });
}

const FLOWING = { packetsSent: 50, packetsReceived: 50, audioErrorCode: null, audioActive: true };
const GOOD = { codec: 'PCMU', packetsReceived: 50, packetsLost: 0, lossPercent: 0, remoteLossPercent: null, jitterMs: 4, rttMs: 20, mos: 4.3, rFactor: 90, grade: 'good' as const, srtp: false };

function state(fields: Partial<CallState>): CallState {
  return { ...emptyCallState(T0), legs: [leg()], currentId: 'c1', ...fields };
}

describe('call memory', () => {
  it('takes the quality line only while audio flows and the leg is not held, keeping the last one otherwise', () => {
    let m = remember(null, state({ now: T0 + 1000 }));
    expect(m?.qualityKey).toBeNull();
    m = remember(m, state({ now: T0 + 2000, mediaStats: FLOWING, callQuality: GOOD }));
    expect(m?.qualityKey).toBe('sp.active.quality.line.good');
    m = remember(m, state({ now: T0 + 3000, legs: [leg({ phase: 'held' })], mediaStats: FLOWING }));
    expect(m?.qualityKey).toBe('sp.active.quality.line.good');
    m = remember(m, state({ now: T0 + 4000, mediaStats: { ...FLOWING, audioActive: false }, callQuality: { ...GOOD, grade: 'bad' } }));
    expect(m).toMatchObject({ at: T0 + 4000, qualityKey: 'sp.active.quality.line.good' });
    expect(Object.keys(m?.seen ?? {})).toEqual(['c1']);
  });

  it('counts only legs that are not ringing as being in a call', () => {
    expect(inCall(state({ legs: [leg({ phase: 'incoming' })] }))).toBe(false);
    expect(inCall(state({ legs: [leg({ phase: 'dialing', answeredAt: null })] }))).toBe(true);
  });
});

describe('post-call card', () => {
  const memory = (fields: Partial<PostCallMemory>): PostCallMemory => ({ leg: leg(), at: T0 + 65_000, qualityKey: null, seen: { c1: leg() }, ...fields });

  it.each<[string, PostCallMemory | null]>([
    ['no memory', null],
    ['a call never answered', memory({ leg: leg({ answeredAt: null }) })],
    ['a dial cancelled while calling', memory({ leg: leg({ phase: 'dialing', answeredAt: null }) })],
    ['a call answered and ended within the second', memory({ at: T0 + 999 })],
  ])('no card: %s', (_, m) => {
    expect(postCallCard(m, {})).toBeNull();
  });

  it('name, number, duration and quality of the last leg', () => {
    expect(postCallCard(memory({ leg: leg({ displayName: 'Bea Lima' }), qualityKey: 'sp.active.quality.line.fair' }), {})).toEqual({
      id: 'c1',
      name: 'Bea Lima',
      number: '2001',
      duration: '01:05',
      qualityKey: 'sp.active.quality.line.fair',
      transferred: null,
    });
    expect(postCallCard(memory({}), {})?.name).toBe('2001');
    // Without a display name the directory's name, else the number.
    const directory = (n: string) => (n === '2001' ? 'Bea from the directory' : null);
    expect(postCallCard(memory({}), {}, directory)?.name).toBe('Bea from the directory');
    expect(postCallCard(memory({ leg: leg({ displayName: 'Bea Lima' }) }), {}, directory)?.name).toBe('Bea Lima');
  });

  it('a transferred consultation gives way to its answered origin, which shows the transfer target', () => {
    const origin = leg({ id: 'c1', displayName: 'Bea Lima' });
    const consult = leg({ id: 'k2', remote: '301', answeredAt: T0 + 30_000 });
    const record = { target: '301', name: 'Caio Reis', origin: 'c1' };
    const card = postCallCard(memory({ leg: consult, seen: { c1: origin, k2: consult } }), { c1: record, k2: record });
    expect(card).toMatchObject({ id: 'c1', name: 'Bea Lima', duration: '01:05', transferred: { target: 'Caio Reis' } });
    expect(postCallCard(memory({}), { c1: { target: '300', name: null, origin: 'c1' } })?.transferred).toEqual({ target: '300' });
  });
});

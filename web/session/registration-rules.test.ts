import { describe, expect, it } from 'vitest';
import { mergeStatus, readCoreStatus, retryDelayMs, seatState, type ConnState, type CoreStatus } from './registration-rules';

const core = (state: CoreStatus['state'], extra: Partial<CoreStatus> = {}): CoreStatus => ({
  state, stale: false, hasLiveUa: true, consecutiveFailures: 0, ...extra,
});
const lost: ConnState = { kind: 'failed', status: null, reason: 'registration lost', cancelled: false };
const registering: ConnState = { kind: 'registering', attempt: 2, max: 3 };

describe('status merge', () => {
  it.each<[string, ConnState, CoreStatus, ConnState]>([
    ['idle stays', { kind: 'idle' }, core('registered'), { kind: 'idle' }],
    ['retrying stays', { kind: 'retrying', attempt: 2, max: 3, nextAt: 5, status: null, reason: 'x' }, core('registered'),
      { kind: 'retrying', attempt: 2, max: 3, nextAt: 5, status: null, reason: 'x' }],
    ['cancelled stays', { kind: 'failed', status: null, reason: '', cancelled: true }, core('registered'),
      { kind: 'failed', status: null, reason: '', cancelled: true }],
    ['live registration', registering, core('registered'), { kind: 'registered' }],
    ['lost clears when live again', lost, core('registered'), { kind: 'registered' }],
    ['stale is not registered', { kind: 'registered' }, core('registered', { stale: true }), lost],
    ['final failure stays', { kind: 'failed', status: 404, reason: 'Not Found', cancelled: false }, core('failed'),
      { kind: 'failed', status: 404, reason: 'Not Found', cancelled: false }],
    ['failures counted', { kind: 'registered' }, core('registered', { consecutiveFailures: 2 }), lost],
    ['core failed', registering, core('failed'), lost],
    ['core unregistered', registering, core('unregistered'), lost],
    ['core registering with a live UA', { kind: 'registered' }, core('registering'), { kind: 'registering', attempt: 1, max: 5 }],
    ['registering stays registering', registering, core('registering', { hasLiveUa: false }), registering],
    ['anything else is lost', { kind: 'registered' }, core('idle'), lost],
    ['registered stays registered', { kind: 'registered' }, core('registered'), { kind: 'registered' }],
    ['lost stays lost', lost, core('failed'), lost],
    ['registering from the core stays', { kind: 'registering', attempt: 1, max: 5 }, core('registering'), { kind: 'registering', attempt: 1, max: 5 }],
  ])('%s', (_name, conn, status, expected) => {
    const next = mergeStatus(conn, status);
    expect(next).toEqual(expected);
    // An unchanged state is the same object, so the poll announces nothing; a change is a new one.
    if (JSON.stringify(expected) === JSON.stringify(conn)) expect(next).toBe(conn);
    else expect(next).not.toBe(conn);
  });
});

describe('core status check', () => {
  it.each<[unknown, boolean]>([
    [{ state: 'registered', stale: false, hasLiveUa: true, consecutiveFailures: 0 }, true],
    [JSON.stringify({ state: 'auth_failed', stale: false, hasLiveUa: false, consecutiveFailures: 3 }), true],
    [{ state: 'gone', stale: false, hasLiveUa: true, consecutiveFailures: 0 }, false],
    [{ state: 'registered', stale: 'no', hasLiveUa: true, consecutiveFailures: 0 }, false],
    [{ state: 'registered', stale: false, hasLiveUa: true, consecutiveFailures: -1 }, false],
    [{ state: 'registered', stale: false, hasLiveUa: true, consecutiveFailures: Infinity }, false],
    ['not json', false],
  ])('%j', (value, ok) => {
    expect(readCoreStatus(value) !== null).toBe(ok);
  });
});

describe('registration retry schedule', () => {
  it.each([
    [1, 3, 1500], [2, 3, 3000], [1, 5, 2000], [2, 5, 4000], [3, 5, 8000], [4, 5, 16000], [1, 1, 1500],
  ])('attempt %i of %i waits %i ms', (attempt, max, ms) => {
    expect(retryDelayMs(attempt, max)).toBe(ms);
  });
});

describe('seat state', () => {
  it.each<[ConnState, boolean, boolean, boolean, boolean, string]>([
    [{ kind: 'registered' }, false, false, false, false, 'offline'],
    [lost, true, false, false, false, 'failed'],
    [{ kind: 'registered' }, true, true, true, true, 'ringing'],
    [{ kind: 'registered' }, true, false, true, true, 'on-call'],
    [{ kind: 'registered' }, true, false, false, true, 'dnd'],
    [{ kind: 'registered' }, true, false, false, false, 'registered'],
    [{ kind: 'idle' }, true, false, false, false, 'offline'],
    [registering, true, false, false, false, 'connecting'],
  ])('%j online=%s', (conn, online, ringing, onCall, dnd, seat) => {
    expect(seatState(conn, online, ringing, onCall, dnd)).toBe(seat);
  });
});

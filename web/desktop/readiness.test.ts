import { describe, expect, it } from 'vitest';
import { checksSummary, profilePresence, readinessChecks, readinessDot } from './readiness';

const all = { registered: true, online: true, notificationsPermitted: true, microphoneBlocked: false };

describe('readiness checks', () => {
  it('four checks in order, with a fix where one is offered', () => {
    expect(readinessChecks({ registered: false, online: false, notificationsPermitted: false, microphoneBlocked: true })).toEqual([
      { id: 'registration', ok: false, fix: 'retry' },
      { id: 'network', ok: false, fix: null },
      { id: 'notifications', ok: false, fix: 'notifications' },
      { id: 'microphone', ok: false, fix: 'microphone' },
    ]);
    expect(readinessChecks(all).every((c) => c.ok && c.fix === null)).toBe(true);
  });

  it.each([
    ['all passing: no dot', all, null, { passing: 4, total: 4, failing: 0, allOk: true }],
    ['not registered: danger', { ...all, registered: false }, 'danger', { passing: 3, total: 4, failing: 1, allOk: false }],
    ['offline: danger', { ...all, online: false }, 'danger', { passing: 3, total: 4, failing: 1, allOk: false }],
    ['microphone blocked: warn', { ...all, microphoneBlocked: true }, 'warn', { passing: 3, total: 4, failing: 1, allOk: false }],
    ['notifications refused and not registered: danger', { ...all, notificationsPermitted: false, registered: false }, 'danger', { passing: 2, total: 4, failing: 2, allOk: false }],
  ] as const)('%s', (_name, input, dot, summary) => {
    const checks = readinessChecks(input);
    expect(readinessDot(checks)).toBe(dot);
    expect(checksSummary(checks)).toEqual(summary);
  });
});

describe('the chip presence', () => {
  it.each([
    ['connecting', null, 'offline'],
    ['failed', null, 'offline'],
    ['offline', 'away', 'offline'],
    ['registered', null, 'registered'],
    ['registered', 'available', 'registered'],
    ['registered', 'away', 'away'],
    ['registered', 'lunch', 'away'],
    ['registered', 'business_trip', 'away'],
    ['on-call', 'lunch', 'on-call'],
    ['ringing', null, 'ringing'],
    ['dnd', 'dnd', 'dnd'],
  ] as const)('seat %s with own status %s shows %s', (seat, own, expected) => {
    expect(profilePresence(seat, own)).toBe(expected);
  });
});

import { describe, expect, it } from 'vitest';
import { readMemberships, readReasons } from './queue-controller';

describe('queue records', () => {
  it('reads memberships and skips those without a member id', () => {
    expect(
      readMemberships({
        memberships: [
          { memberId: 'm1', queueId: 'q1', queueName: 'Sales', queueNumber: '8001', loggedIn: true, paused: true, pauseReason: { id: 'r1', label: 'Lunch' }, answerCount: 7.9 },
          { memberId: 'm2', queueNumber: '', loggedIn: 'yes', paused: 1, pauseReason: { id: '', label: 'x' }, answerCount: Number.POSITIVE_INFINITY },
          { memberId: '' },
          { queueName: 'no id' },
          null,
        ],
      }),
    ).toEqual([
      { memberId: 'm1', queueId: 'q1', queueName: 'Sales', queueNumber: '8001', loggedIn: true, paused: true, pauseReason: { id: 'r1', label: 'Lunch' }, answerCount: 7 },
      { memberId: 'm2', queueId: '', queueName: '', queueNumber: null, loggedIn: false, paused: false, pauseReason: null, answerCount: 0 },
    ]);
    expect(readMemberships({ memberships: 'x' })).toEqual([]);
    expect(readMemberships(null)).toEqual([]);
    expect(readMemberships({ memberships: [{ memberId: 'm', answerCount: -2.5 }] })[0]?.answerCount).toBe(-2);
  });

  it('reads pause reasons', () => {
    expect(readReasons({ reasons: [{ id: 'r1', code: 'L', label: 'Lunch' }, { id: 'r2' }, { id: '' }, 'x'] })).toEqual([
      { id: 'r1', code: 'L', label: 'Lunch' },
      { id: 'r2', code: '', label: '' },
    ]);
    expect(readReasons({})).toEqual([]);
  });
});

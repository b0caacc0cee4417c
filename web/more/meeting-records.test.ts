import { describe, expect, it } from 'vitest';
import {
  isLive,
  localDate,
  localDateTime,
  localTime,
  meetingGroups,
  meetingUrl,
  readCreatedMeeting,
  readGuestLink,
  readMeetings,
  scheduleDefaults,
  scheduleValid,
  validMeetingToken,
  type Meeting,
} from './meeting-records';

const at = (h: number, m = 0, day = 10) => new Date(2026, 2, day, h, m).getTime();
const meeting = (over: Partial<Meeting>): Meeting => ({ id: 'm', title: '', startMs: 0, endMs: 0, conferenceId: 'm', video: false, ...over });

describe('meeting records', () => {
  it('reads lists in their three shapes, drops elements without an id and sorts by start', () => {
    const items = [
      { id: ' b ', title: ' Retro ', startsAt: '2026-03-10T15:00:00Z', endAt: 1_773_158_400_000, roomNumber: ' 8001 ', video: true },
      { id: 'a', start: 1000, conferenceNumber: '8000' },
      { id: '  ' },
      { title: 'no id' },
      { id: 'c', startAt: '12e2', endsAt: 'never', conferenceId: '', videoEnabled: 'yes' },
    ];
    const expected = [
      { id: 'a', title: '', startMs: 1000, endMs: 0, conferenceId: '8000', video: false },
      { id: 'c', title: '', startMs: 1200, endMs: 0, conferenceId: 'c', video: false },
      { id: 'b', title: 'Retro', startMs: Date.parse('2026-03-10T15:00:00Z'), endMs: 1_773_158_400_000, conferenceId: '8001', video: true },
    ];
    expect(readMeetings(items)).toEqual(expected);
    expect(readMeetings({ meetings: items })).toEqual(expected);
    expect(readMeetings({ items })).toEqual(expected);
    expect(readMeetings({ other: items })).toEqual([]);
    expect(readCreatedMeeting({ meeting: { id: 'n', conferenceId: '9' } })?.conferenceId).toBe('9');
    expect(readCreatedMeeting({ id: 'n2' })?.id).toBe('n2');
    expect(readGuestLink({ link: { url: ' https://x/meet/1 ' } })).toBe('https://x/meet/1');
    expect(readGuestLink({ url: 'https://y' })).toBe('https://y');
    expect(readGuestLink({ link: {} })).toBeNull();
  });

  it.each([
    ['starting in 9 minutes', meeting({ startMs: at(10, 9), endMs: at(11) }), true],
    ['starting in 11 minutes', meeting({ startMs: at(10, 11), endMs: at(11) }), false],
    ['ending now', meeting({ startMs: at(9), endMs: at(10) }), true],
    ['ended a minute ago', meeting({ startMs: at(9), endMs: at(9, 59) }), false],
    ['no end, started 59 minutes ago', meeting({ startMs: at(9, 1) }), true],
    ['no end, started 61 minutes ago', meeting({ startMs: at(8, 59) }), false],
  ])('live window: %s', (_name, m, live) => {
    expect(isLive(m, at(10))).toBe(live);
  });

  it('groups: an hour after the end the meeting is hidden; from midnight on it is later', () => {
    const list = [
      meeting({ id: 'gone', startMs: at(8), endMs: at(8, 59) }),
      meeting({ id: 'kept', startMs: at(8), endMs: at(9, 1) }),
      meeting({ id: 'noEnd', startMs: at(9, 30) }),
      meeting({ id: 'tonight', startMs: at(23, 59) }),
      meeting({ id: 'tomorrow', startMs: at(0, 0, 11) }),
    ];
    const groups = meetingGroups(list, at(10));
    expect(groups.today.map((m) => m.id)).toEqual(['kept', 'noEnd', 'tonight']);
    expect(groups.later.map((m) => m.id)).toEqual(['tomorrow']);
  });

  it.each([
    ['a host differing only in case', 'https://acme.vyn.test', { token: 'abcd1234', host: 'ACME.vyn.test' }, 'https://acme.vyn.test/meet/abcd1234'],
    ['no host in the link, a port and a trailing slash', 'https://acme.vyn.test:8443/', { token: 'abcd-1234_x', host: null }, 'https://acme.vyn.test:8443/meet/abcd-1234_x'],
    ['another host', 'https://acme.vyn.test', { token: 'abcd1234', host: 'evil.test' }, null],
    ['a 7-character token', 'https://acme.vyn.test', { token: 'abc1234', host: null }, null],
    ['a token with a dot', 'https://acme.vyn.test', { token: 'abcd.1234', host: null }, null],
    ['a 128-character token', 'https://acme.vyn.test', { token: 'a'.repeat(128), host: null }, `https://acme.vyn.test/meet/${'a'.repeat(128)}`],
    ['a 129-character token', 'https://acme.vyn.test', { token: 'a'.repeat(129), host: null }, null],
    ['an http origin', 'http://127.0.0.1:3410', { token: 'abcd1234', host: null }, null],
    ['an origin with a path', 'https://acme.vyn.test/api', { token: 'abcd1234', host: null }, null],
    ['no origin', null, { token: 'abcd1234', host: null }, null],
  ] as const)('meeting URL: %s', (_name, origin, link, url) => {
    expect(meetingUrl(origin, link)).toBe(url);
  });

  it('token rule', () => {
    expect(validMeetingToken('Ab_-1234')).toBe(true);
    expect(validMeetingToken('Ab_-123')).toBe(false);
  });

  it.each([
    ['10:14 gives 10:15', at(10, 14), at(10, 15)],
    ['10:15 exactly gives 10:30', at(10, 15), at(10, 30)],
    ['10:15:59 gives 10:30', at(10, 15) + 59_000, at(10, 30)],
    ['23:50 gives tomorrow 00:00', at(23, 50), at(0, 0, 11)],
  ])('schedule defaults: %s', (_name, now, start) => {
    expect(scheduleDefaults(now)).toEqual({ startMs: start, endMs: start + 1_800_000 });
  });

  it('schedule form values', () => {
    const start = at(10, 30);
    expect([localDate(start), localTime(start)]).toEqual(['2026-03-10', '10:30']);
    expect(localDateTime('2026-03-10', '10:30')).toBe(start);
    expect(localDateTime('2026-3-10', '10:30')).toBeNull();
    expect(localDateTime('2026-03-10', '')).toBeNull();
    expect(scheduleValid('Retro', start, start + 1)).toBe(true);
    expect(scheduleValid('Retro', start, start)).toBe(false);
    expect(scheduleValid('  ', start, start + 1)).toBe(false);
    expect(scheduleValid('Retro', null, start)).toBe(false);
  });
});

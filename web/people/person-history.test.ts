import { describe, expect, it } from 'vitest';
import type { HistoryEntry } from './history-entry';
import { localPersonRows, timelinePath } from './person-history';

const entry = (id: string, remote: string, startedAt: number, outcome = 'completed'): HistoryEntry => ({
  id, remote, displayName: null, direction: 'inbound', outcome, startedAt, durationSecs: 0, sipCallId: null, via: null, toVoicemail: false,
});

describe('person history', () => {
  const local = [
    entry('a', 'sip:+55 11 3000-0001@pbx', 100),
    entry('b', '+551130000001', 300),
    entry('c', '+551130000001', 200, 'voicemail'),
    entry('d', '2001', 400),
    entry('e', '', 500),
  ];
  it.each<[string, string, string[]]>([
    ['same digits whatever the form or scheme, newest first, voicemail left out', '+55 (11) 3000-0001', ['b', 'a']],
    ['another number', '2001', ['d']],
    ['a number without digits matches nothing (not even an empty remote)', 'sip:', []],
  ])('%s', (_name, number, ids) => expect(localPersonRows(local, number).map((e) => e.id)).toEqual(ids));

  it.each<[string, string | null]>([
    ['+55 (11) 3000-0001', '/api/me/timeline?peer=%2B551130000001&limit=20'],
    ['2001', '/api/me/timeline?peer=2001&limit=20'],
    ['ana@acme', null],
    ['', null],
  ])('timeline request for %j', (number, path) => expect(timelinePath(number)).toBe(path));
});

import { describe, expect, it } from 'vitest';
import {
  afterCutoff,
  classifyServiceRecord,
  hostEntries,
  mergeHistory,
  missedCount,
  oneEntryPerCall,
  outcomeFromFailureText,
  outcomeFromSipStatus,
  outcomeIconClass,
  outcomeLabelKey,
  serviceEntries,
  serviceEntry,
  timelineCallEntries,
  type Direction,
  type HistoryEntry,
} from './history-entry';
import { addReminder, dismissReminder, readReminders } from './reminders';

const entry = (over: Partial<HistoryEntry>): HistoryEntry => ({
  id: 'x',
  remote: '1001',
  displayName: null,
  direction: 'inbound',
  outcome: 'completed',
  startedAt: 1_000_000,
  durationSecs: 0,
  sipCallId: null,
  via: null,
  toVoicemail: false,
  ...over,
});

describe('outcome from a SIP final status', () => {
  it.each<[Direction, number | null, string | null]>([
    ['inbound', null, null],
    ['inbound', 408, 'missed'],
    ['inbound', 480, 'missed'],
    ['inbound', 487, 'missed'],
    ['inbound', 504, 'missed'],
    ['inbound', 486, 'failed'],
    ['inbound', 300, 'failed'],
    ['inbound', 200, null],
    ['outbound', 486, 'busy'],
    ['outbound', 600, 'busy'],
    ['outbound', 408, 'noanswer'],
    ['outbound', 480, 'noanswer'],
    ['outbound', 504, 'noanswer'],
    ['outbound', 503, 'unavailable'],
    ['outbound', 404, 'unavailable'],
    ['outbound', 410, 'unavailable'],
    ['outbound', 487, 'cancelled'],
    ['outbound', 603, 'rejected'],
    ['outbound', 500, null],
  ])('%s %j -> %j', (direction, status, outcome) => expect(outcomeFromSipStatus(direction, status)).toBe(outcome));
});

describe('outcome from a failure text', () => {
  it.each([
    ['SIP 486 Busy Here', 'busy'],
    ['line busy', 'busy'],
    ['status 4860', 'failed'],
    ['No Answer', 'noanswer'],
    ['no-answer', 'noanswer'],
    ['request timed out', 'noanswer'],
    ['Timeout', 'noanswer'],
    ['480 Temporarily Unavailable', 'noanswer'],
    ['404 Not Found', 'unavailable'],
    ['peer unreachable', 'unavailable'],
    ['offline', 'unavailable'],
    ['socket error', 'failed'],
  ])('%j -> %s', (text, outcome) => expect(outcomeFromFailureText(text)).toBe(outcome));
});

describe('classification of a service record', () => {
  it.each<[string, Direction, number, string, number | null, string]>([
    ['CALL_REJECTED', 'inbound', 0, '', null, 'rejected'],
    ['declined', 'outbound', 0, '', null, 'rejected'],
    ['hangup', 'inbound', 0, 'local-Reject', null, 'rejected'],
    ['no_answer', 'inbound', 0, '', null, 'missed'],
    ['no_answer', 'outbound', 0, '', null, 'noanswer'],
    ['hangup', 'inbound', 0, '', 487, 'missed'],
    ['hangup', 'inbound', 0, '', 486, 'failed'],
    ['hangup', 'inbound', 0, 'caller_cancel', null, 'missed'],
    ['hangup', 'inbound', 0, 'timed-out', null, 'missed'],
    ['answered', 'inbound', 0, '', 487, 'completed'],
    ['hangup', 'outbound', 12, '', null, 'completed'],
    ['hangup', 'outbound', 0, '', null, 'cancelled'],
    ['hangup', 'inbound', 0, '', null, 'missed'],
    ['missed', 'outbound', 0, '', null, 'missed'],
    ['busy', 'outbound', 0, '', null, 'busy'],
    ['not_found', 'outbound', 0, '', null, 'unavailable'],
    ['cancelled', 'outbound', 0, '', null, 'cancelled'],
    ['error', 'outbound', 0, '', null, 'failed'],
    ['blind_transfer', 'inbound', 30, '', null, 'transferred'],
    ['voicemail', 'inbound', 20, '', null, 'voicemail'],
    ['ANSWERED', 'outbound', 0, '', null, 'completed'],
  ])('%j %s %is %j %j -> %s', (d, direction, secs, r, cause, outcome) => {
    expect(classifyServiceRecord(d, direction, secs, r, cause)).toBe(outcome);
  });

  it('reads a record and skips incomplete ones', () => {
    const body = {
      calls: [
        { id: 'c1', peer: '+5511987654321', startedAt: '2026-12-13T12:00:00.900Z', direction: 'inbound', durationSeconds: 42, disposition: 'answered', callId: 'abc', via: { displayName: '', number: '8000', kind: 'queue' } },
        { id: 'c2', peer: '1002', startedAt: '2026-12-13T11:00:00Z', durationSeconds: 'x', outcome: 'voicemail' },
        { id: '', peer: '1', startedAt: '2026-12-13T11:00:00Z' },
        { id: 'c3', startedAt: '2026-12-13T11:00:00Z' },
        { id: 'c4', peer: '1', startedAt: 'not a time' },
        'junk',
      ],
    };
    const entries = serviceEntries(body);
    expect(entries.map((e) => e.id)).toEqual(['p-c1', 'p-c2']);
    expect(entries[0]).toEqual({
      id: 'p-c1',
      remote: '+5511987654321',
      displayName: null,
      direction: 'inbound',
      outcome: 'completed',
      startedAt: Date.parse('2026-12-13T12:00:00Z') / 1000,
      durationSecs: 42,
      sipCallId: 'abc',
      via: '8000',
      toVoicemail: false,
    });
    expect(entries[1]).toMatchObject({ direction: 'outbound', durationSecs: 0, toVoicemail: true, sipCallId: null });
    expect(serviceEntry({ id: 'v', peer: '1', startedAt: '2026-01-01T00:00:00Z', via: { kind: 'voicemail' } })?.toVoicemail).toBe(true);
    expect(serviceEntries({ calls: 'no' })).toEqual([]);
    expect(serviceEntries(null)).toEqual([]);
  });

  it('reads call items of a timeline answer', () => {
    const rows = timelineCallEntries({
      peer: '1002',
      items: [
        { id: 't1', at: '2026-12-13T10:00:00Z', kind: 'call', direction: 'outbound', durationSeconds: 5, disposition: 'answered' },
        { id: 't2', at: '2026-12-13T09:00:00Z', kind: 'call', disposition: 'no_answer', peer: '1003' },
        { id: 't3', at: '2026-12-13T08:00:00Z', kind: 'voicemail' },
        { id: 't4', at: '2026-12-13T08:00:00Z', kind: 'fax' },
      ],
    });
    expect(rows.map((r) => [r.id, r.remote, r.direction, r.outcome])).toEqual([
      ['p-t1', '1002', 'outbound', 'completed'],
      ['p-t2', '1003', 'inbound', 'missed'],
    ]);
  });
});

describe('labels and icons', () => {
  it.each([
    ['completed', 'inbound', 'in', 'softphone.outcome.completed'],
    ['cancelled', 'outbound', 'out', 'softphone.outcome.cancelled'],
    ['rejected', 'inbound', 'missed', 'softphone.outcome.rejected'],
    ['noanswer', 'outbound', 'failed', 'sp.outcome.noanswer'],
    ['something', 'outbound', 'out', 'softphone.outcome.completed'],
  ] as const)('%s %s -> %s, %s', (outcome, direction, icon, key) => {
    expect(outcomeIconClass(outcome, direction)).toBe(icon);
    expect(outcomeLabelKey(outcome)).toBe(key);
  });
});

describe('the host list', () => {
  it('reads the JSON text of the history command', () => {
    const text = JSON.stringify({
      entries: [{ id: 'leg1-completed', remote: '1002', displayName: null, direction: 'outbound', outcome: 'completed', startedAt: 5, durationSecs: 3, sipCallId: 'z', note: null }],
      maxEntries: 200,
    });
    expect(hostEntries(text)).toEqual([entry({ id: 'leg1-completed', remote: '1002', direction: 'outbound', startedAt: 5, durationSecs: 3, sipCallId: 'z' })]);
    expect(hostEntries('{"entries":[]}')).toEqual([]);
    expect(hostEntries('not json')).toBeNull();
    expect(hostEntries('{"entries":{}}')).toBeNull();
  });
});

describe('merge', () => {
  const base = 1_700_000_000;
  const service = entry({ id: 'p-1', remote: '+5511987654321', startedAt: base, sipCallId: 'call-A' });

  it.each([
    ['same Call-ID', entry({ id: 'l1', remote: '999', startedAt: base + 500, sipCallId: 'call-A' }), false],
    ['same digits 25 s later', entry({ id: 'l2', remote: '55 11 98765 4321', startedAt: base + 25 }), false],
    ['same digits 30 s earlier', entry({ id: 'l2', remote: '5511987654321', startedAt: base - 30 }), false],
    ['same digits 31 s later', entry({ id: 'l3', remote: '55 11 98765 4321', startedAt: base + 31 }), true],
    ['other number', entry({ id: 'l4', remote: '1002', startedAt: base }), true],
    ['empty remote', entry({ id: 'l5', remote: '', startedAt: base }), true],
  ])('a local entry with %s shown: %j', (_name, local, shown) => {
    const merged = mergeHistory([service], [local]);
    expect(merged.some((e) => e.id === local.id)).toBe(shown);
  });

  it('sorts newest first', () => {
    const merged = mergeHistory([service], [entry({ id: 'new', remote: '7', startedAt: base + 100 }), entry({ id: 'old', remote: '8', startedAt: base - 100 })]);
    expect(merged.map((e) => e.id)).toEqual(['new', 'p-1', 'old']);
  });

  it('counts the engine and the front end records of one call once, keeping the front end one', () => {
    const engine = entry({ id: 'call-7', sipCallId: 'sc', outcome: 'missed', startedAt: base + 1 });
    const ours = entry({ id: 'leg-3-missed', sipCallId: 'sc', outcome: 'missed', startedAt: base });
    const other = entry({ id: 'call-8', sipCallId: 'sd', startedAt: base + 3 });
    const newer = entry({ id: 'call-9', sipCallId: 'sd', startedAt: base + 4 });
    expect(oneEntryPerCall([engine, ours, newer, other]).map((e) => e.id)).toEqual(['leg-3-missed', 'call-9']);
    expect(missedCount([engine, ours], 0)).toBe(1);
    expect(mergeHistory([], [engine, ours]).map((e) => e.id)).toEqual(['leg-3-missed']);
  });

  it('hides entries up to the clear cut-off and counts only missed calls after the seen time', () => {
    const list = [entry({ id: 'a', startedAt: 100, outcome: 'missed' }), entry({ id: 'b', startedAt: 200, outcome: 'missed' }), entry({ id: 'c', startedAt: 300 })];
    expect(afterCutoff(list, 0).length).toBe(3);
    expect(afterCutoff(list, 200_000).map((e) => e.id)).toEqual(['c']);
    expect(missedCount(list, 150_000)).toBe(1);
    expect(missedCount(list, 0)).toBe(2);
  });
});

describe('reminders', () => {
  it('reads leniently', () => {
    expect(readReminders(null)).toEqual([]);
    expect(readReminders('{bad')).toEqual([]);
    expect(readReminders('{}')).toEqual([]);
    expect(readReminders('[{"number":"1","at":2,"name":"A"},{"number":3,"at":1},{"number":"4"},{"number":"5","at":6}]')).toEqual([
      { number: '1', name: 'A', at: 2 },
      { number: '5', name: null, at: 6 },
    ]);
  });

  it('keeps one per number, newest first, at most 20', () => {
    let list = readReminders('[]');
    for (let i = 0; i < 21; i++) list = addReminder(list, `sip:${1000 + i}`, null, i);
    expect(list).toHaveLength(20);
    expect(list[0]?.number).toBe('1020');
    expect(list.some((r) => r.number === '1000')).toBe(false);
    list = addReminder(list, 'sips:1010', 'Ana', 99);
    expect(list).toHaveLength(20);
    expect(list.filter((r) => r.number === '1010')).toEqual([{ number: '1010', name: 'Ana', at: 99 }]);
    expect(dismissReminder(list, 'sip:1010').some((r) => r.number === '1010')).toBe(false);
  });
});

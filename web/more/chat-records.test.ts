import { describe, expect, it } from 'vitest';
import {
  applyChatChange,
  chatDayLabel,
  dayBreaks,
  membersLine,
  readMessages,
  readThreads,
  sentMessage,
  threadNumber,
  threadTitle,
  unreadTotal,
  type ChatThread,
} from './chat-records';

const thread = (id: string, lastEventAt: string, over: Partial<ChatThread> = {}): ChatThread => ({
  id,
  kind: 'direct',
  subject: null,
  members: [],
  peer: { extension: '', displayName: '' },
  lastEventAt,
  lastText: null,
  unread: 0,
  ...over,
});

describe('chat records', () => {
  it('threads: malformed elements skipped, members and counts take their defaults', () => {
    const threads = readThreads({
      threads: [
        { id: 'a', kind: 'group', subject: '  Sales ', members: [{ extension: '201' }, 'x'], unread: 2.7 },
        { id: '' },
        null,
        { id: 'b', kind: 'other', subject: '  ', members: 'no', peer: { displayName: 'Bia' }, unread: 'many', lastText: 4 },
      ],
    });
    expect(threads).toEqual([
      thread('a', '', { kind: 'group', subject: 'Sales', members: [{ extension: '201', displayName: '' }, { extension: '', displayName: '' }], unread: 2 }),
      thread('b', '', { peer: { extension: '', displayName: 'Bia' } }),
    ]);
    expect(readThreads({})).toEqual([]);
    expect(unreadTotal([thread('a', '', { unread: 2 }), thread('b', '', { unread: 3 })])).toBe(5);
  });

  it('messages and the answer of a send', () => {
    expect(readMessages({ messages: [{ id: 'm1', direction: 'out', text: 'oi', at: 'x', actor: 'ana' }, { id: 'm2' }, { text: 'no id' }] })).toEqual([
      { id: 'm1', at: 'x', direction: 'out', text: 'oi', actor: 'ana' },
      { id: 'm2', at: '', direction: 'in', text: '', actor: null },
    ]);
    expect(sentMessage({}, 'hello', Date.UTC(2026, 0, 2))).toEqual({ id: '', at: '2026-01-02T00:00:00.000Z', direction: 'out', text: 'hello', actor: null });
    expect(sentMessage({ event: { id: 'e1', at: 'T', text: 'hi' } }, 'hello', 0)).toMatchObject({ id: 'e1', at: 'T', text: 'hi' });
  });

  it.each<[string, ChatThread[], unknown, string[]]>([
    ['a changed thread replaces its old self and the list goes newest first', [thread('a', '2026-01-02'), thread('b', '2026-01-01')], { changed: [{ id: 'b', lastEventAt: '2026-01-03' }] }, ['b', 'a']],
    ['a new thread joins', [thread('a', '2026-01-02')], { changed: [{ id: 'c', lastEventAt: '2026-01-01' }] }, ['a', 'c']],
    ['a removed id leaves; an unknown one changes nothing', [thread('a', '2026-01-02'), thread('b', '2026-01-01')], { removed: ['a', 'zz', 5] }, ['b']],
    ['malformed changes are skipped', [thread('a', '2026-01-02')], { changed: [{ id: '' }, 'x'], removed: 'a' }, ['a']],
  ])('chat change: %s', (_name, before, data, ids) => {
    expect(applyChatChange(before, data).map((t) => t.id)).toEqual(ids);
  });

  it.each<[string, Partial<ChatThread>, string, string]>([
    ['a group with a subject', { kind: 'group', subject: 'Sales', members: [{ extension: '201', displayName: 'Ana' }] }, 'Sales', '201'],
    ['a group without subject: its members', { kind: 'group', members: [{ extension: '201', displayName: 'Ana' }, { extension: '202', displayName: '' }, { extension: '', displayName: '' }] }, 'Ana, 202', '201'],
    ['a group without subject and members', { kind: 'group' }, '', ''],
    ['a direct thread with a named peer', { peer: { extension: '202', displayName: 'Bruno' } }, 'Bruno', '202'],
    ['a direct thread whose peer has no name', { peer: { extension: '202', displayName: '' } }, '202', '202'],
    ['a direct thread without a peer: the first member', { members: [{ extension: '203', displayName: 'Carla' }] }, 'Carla', '203'],
  ])('title: %s', (_name, over, title, number) => {
    const t = thread('x', '', over);
    expect(threadTitle(t)).toBe(title);
    expect(threadNumber(t)).toBe(number);
  });

  it('members line and day labels with breaks', () => {
    expect(membersLine(thread('g', '', { kind: 'group', members: [{ extension: '201', displayName: 'Ana' }, { extension: '202', displayName: '' }] }))).toBe('Ana, 202');
    const now = new Date(2026, 2, 10, 12, 0).getTime();
    const words = { today: 'Today', yesterday: 'Yesterday' };
    const label = (at: string) => chatDayLabel(at, 'en', words, now);
    expect(label(new Date(2026, 2, 10, 8, 0).toISOString())).toBe('Today');
    expect(label(new Date(2026, 2, 9, 23, 0).toISOString())).toBe('Yesterday');
    expect(label(new Date(2026, 2, 3, 9, 0).toISOString())).toBe('Mar 3');
    expect(chatDayLabel(new Date(2026, 2, 3, 9, 0).toISOString(), 'pt-BR', words, now)).toMatch(/^3 de mar/);
    expect(label('not a date')).toBe('');
    const at = (d: number, h: number) => ({ id: `${d}-${h}`, at: new Date(2026, 2, d, h).toISOString(), direction: 'in' as const, text: '', actor: null });
    expect(dayBreaks([at(9, 8), at(9, 9), at(10, 8), at(10, 9)], label)).toEqual(['Yesterday', null, 'Today', null]);
  });
});

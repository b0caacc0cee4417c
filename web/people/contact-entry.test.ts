import { describe, expect, it } from 'vitest';
import {
  mergeContacts,
  moved,
  newContactBody,
  readCallerContext,
  readCoreSearch,
  readFavourites,
  readLocalFavourites,
  readPersonalContacts,
  readPhoneBook,
  type ContactEntry,
} from './contact-entry';
import { applySnapshot, readSnapshot } from './presence';

const entry = (id: string, number: string, presence: ContactEntry['presence'] = null): ContactEntry => ({ id, name: `N${id}`, number, company: null, speedDial: null, presence });

describe('phone book answer', () => {
  it('keeps entries with a number and a name, maps presence words, trims', () => {
    expect(
      readPhoneBook({
        results: [
          { id: 'p1', name: ' Ana ', number: ' 2001 ', company: ' Acme ', speedDial: '7', presence: 'paused' },
          { name: 'Bia', number: '2002', company: '  ', speedDial: '', presence: 'on_call' },
          { name: 'Caio', number: '2003', presence: 'unregistered' },
          { name: 'Duda', number: '2004', presence: 'lunch' },
          { name: '', number: '2005' },
          { name: 'No number', number: '  ' },
          'x',
        ],
      }),
    ).toEqual([
      { id: 'p1', name: 'Ana', number: '2001', company: 'Acme', speedDial: '7', presence: 'registered' },
      { id: '2002', name: 'Bia', number: '2002', company: null, speedDial: null, presence: 'on-call' },
      { id: '2003', name: 'Caio', number: '2003', company: null, speedDial: null, presence: 'offline' },
      { id: '2004', name: 'Duda', number: '2004', company: null, speedDial: null, presence: null },
    ]);
    expect(readPhoneBook({ results: {} })).toEqual([]);
    expect(readPhoneBook(null)).toEqual([]);
  });
});

describe('phone book joined with colleagues', () => {
  const colleagues = applySnapshot(
    readSnapshot({
      hiddenStates: [],
      colleagues: [
        { extensionId: 'x1', number: '2001', displayName: 'Ana Ext', state: 'on_call' },
        { extensionId: 'x2', number: '20 01', displayName: 'Ana Desk', state: 'available' },
        { extensionId: 'x9', number: '2009', displayName: 'Zé', state: 'away' },
        { extensionId: 'x0', number: '200', displayName: 'Me', state: 'available' },
      ],
    }),
  ).colleagues;

  it('without colleague data the phone book stands, minus the own number', () => {
    const { contacts } = mergeContacts([entry('a', '2001', 'registered'), entry('me', '(20) 0')], null, '200');
    expect(contacts.map((c) => [c.id, c.presence])).toEqual([['a', 'registered']]);
  });

  it('colleagues give presence (the first with the same digits), unmatched entries lose theirs, unmatched colleagues are appended', () => {
    const { contacts, matched } = mergeContacts([entry('a', '20-01'), entry('b', '3000', 'registered')], colleagues, '200');
    expect(contacts.map((c) => [c.id, c.name, c.presence])).toEqual([
      ['a', 'Na', 'on-call'],
      ['b', 'Nb', null],
      ['x2', 'Ana Desk', 'registered'],
      ['x9', 'Zé', 'away'],
    ]);
    expect([...matched]).toEqual(['x1']);
  });
});

describe('favourites', () => {
  it('reads the service list sorted by ordinal and drops bad elements', () => {
    expect(
      readFavourites({
        favourites: [
          { id: 'f2', targetId: 't2', kind: 'contact', ordinal: 2, name: 'B', number: '2002' },
          { id: 'f1', targetId: 't1', kind: 'extension', name: 7, number: '' },
          { id: 'f3', targetId: 't3', kind: 'group', ordinal: 0 },
          { id: '', targetId: 't4', kind: 'contact' },
        ],
      }),
    ).toEqual([
      { id: 'f1', targetId: 't1', kind: 'extension', ordinal: 0, name: '', number: null },
      { id: 'f2', targetId: 't2', kind: 'contact', ordinal: 2, name: 'B', number: '2002' },
    ]);
  });

  it.each([
    [null, []],
    ['not json', []],
    ['{"a":1}', []],
    ['["2001", 5, null, "+55 11"]', ['2001', '+55 11']],
  ])('local list %s', (text, list) => expect(readLocalFavourites(text)).toEqual(list));

  it.each([
    [0, 2, ['b', 'c', 'a']],
    [2, 0, ['c', 'a', 'b']],
    [1, 1, null],
    [0, 3, null],
    [-1, 0, null],
  ])('move %i -> %i', (from, to, out) => expect(moved(['a', 'b', 'c'], from, to)).toEqual(out));
});

describe('own contacts', () => {
  it('reads the three answer shapes and the number and e-mail forms', () => {
    const list = [
      { id: 'c1', displayName: 'Ana', handles: [{ kind: 'email', value: 'a@x' }, { kind: 'phone', value: ' 2001 ' }], company: ' Acme ' },
      { id: 2, name: 'Bia', phones: [{ e164: '+552002' }], emails: [{ address: 'b@x' }] },
      { id: 'c3', number: { number: '2003' }, email: '' },
      { id: 'c4', handles: [{ kind: 'email', value: 'x@y' }] },
      { name: 'no id', number: '1' },
    ];
    const expected = [
      { id: 'c1', number: '2001', email: 'a@x', name: 'Ana', company: 'Acme' },
      { id: '2', number: '+552002', email: 'b@x', name: 'Bia', company: null },
      { id: 'c3', number: '2003', email: null, name: '2003', company: null },
    ];
    expect(readPersonalContacts(list)).toEqual(expected);
    expect(readPersonalContacts({ contacts: list })).toEqual(expected);
    expect(readPersonalContacts({ items: list })).toEqual(expected);
    expect(readPersonalContacts({ other: list })).toEqual([]);
  });

  it.each([
    [['  Ana ', ' 2001 ', '', ''], { displayName: 'Ana', handles: [{ kind: 'phone', label: 'Work', value: '2001' }] }],
    [['Ana', '2001', ' Ana@X.Test ', ' Acme '], { displayName: 'Ana', handles: [{ kind: 'phone', label: 'Work', value: '2001' }, { kind: 'email', value: 'ana@x.test' }], company: 'Acme' }],
  ])('create body for %j', (args, body) => expect(newContactBody(...(args as [string, string, string, string]))).toEqual(body));
});

describe('caller context and core search', () => {
  it.each([
    [{ number: '2001', contact: { id: 'c', displayName: 'Ana', source: 'phonebook' }, lastInteraction: { kind: 'call', at: '2026-01-01', direction: 'in' } }, true, true],
    [{ contact: { id: 'c', displayName: 'Ana', source: 'crm' }, lastInteraction: { at: '' } }, false, false],
    [{ contact: { id: 'c', displayName: '', source: 'contact' } }, false, false],
  ])('context %j', (body, hasContact, hasLast) => {
    const c = readCallerContext(body);
    expect(c.contact !== null).toBe(hasContact);
    expect(c.lastInteraction !== null).toBe(hasLast);
  });

  it('reads core search entries from JSON text', () => {
    expect(
      readCoreSearch(JSON.stringify({ entries: [{ id: 'e1', display_name: 'Ana', number: '2001', department: 'Sales' }, { displayName: 'B', number: '2002' }, { id: 'x', displayName: 'No number' }] })),
    ).toEqual([
      { id: 'e1', name: 'Ana', number: '2001', company: 'Sales', speedDial: null, presence: null },
      { id: '2002', name: 'B', number: '2002', company: null, speedDial: null, presence: null },
    ]);
    expect(readCoreSearch('nonsense')).toEqual([]);
  });
});

import { describe, expect, it } from 'vitest';
import type { ContactEntry } from './contact-entry';
import { canSaveContact, contactsList, departmentChips, dialableQuery, results, searchPool, skeletonWidths, teamList, untilTime, type DeptRef } from './team-lists';
import { search } from './search-ranking';

const e = (id: string, number: string, presence: ContactEntry['presence'] = null, name = `N${id}`): ContactEntry => ({ id, name, number, company: null, speedDial: null, presence });

describe('team and contacts lists', () => {
  const source = [e('a', '2001', 'registered'), e('b', '2002', 'offline'), e('c', '3000'), e('d', '2004'), e('f', '4000')];
  const inputs = (showUnregistered: boolean) => ({
    source,
    own: [
      { id: '1', number: '30-00', email: null, name: 'Dup', company: null },
      { id: '2', number: '5000', email: null, name: 'Own', company: 'Co' },
    ],
    inDirectory: (n: string) => n === '2004',
    showUnregistered,
  });

  it('colleagues are those with presence or a directory entry; offline ones only with the flag', () => {
    expect(teamList(inputs(false)).map((x) => x.id)).toEqual(['a', 'd']);
    expect(teamList(inputs(true)).map((x) => x.id)).toEqual(['a', 'b', 'd']);
  });

  it('contacts are the others, then own contacts whose number is not already there', () => {
    expect(contactsList(inputs(false)).map((x) => [x.id, x.company])).toEqual([
      ['c', null],
      ['f', null],
      ['pc-2', 'Co'],
    ]);
  });

  it('search covers both segments, best first', () => {
    const team = [e('a', '2001', 'registered', 'Ana Lima')];
    const contacts = [e('c', '3000', null, 'Mariana')];
    expect(results('ana', searchPool(team, contacts)).map((x) => x.id)).toEqual(['a', 'c']);
  });

  it('a pool made ready ranks exactly as the full sort does', () => {
    const names = ['Zé Lima', 'ana', 'Ana', 'Álvaro', 'Bruno Ana', 'carla', 'Ánderson', 'Ana Souza', 'mariana', 'Jane-Roe', 'Lia Vendas'];
    const people = names.map((n, i) => ({ ...e(String(i), `+55 11 ${2000 + i * 37}`, null, n), company: i % 3 === 0 ? 'Vendas Beta' : null, speedDial: i === 4 ? '52' : null }));
    // Name prefixes, word prefixes, substrings, companies, numbers, speed dial and keypad letters.
    for (const q of ['a', 'an', 'ana', 'l', 'ven', '20', '2', '52', '526', '2037', '+55 11', '211', 'zz', ' ', '']) {
      expect(results(q, searchPool(people.slice(0, 4), people.slice(4))).map((x) => x.id), q).toEqual(search(q, people).map((m) => m.item.id));
    }
  });

  it.each<[string, string[]]>([
    ['typing a name', ['a', 'an', 'ana', 'ana ', 'ana s', 'ana so', 'ana sou']],
    ['backspaces', ['ana so', 'ana', 'an', 'a', 'al', 'alv']],
    ['pasted text', ['', 'ana souza', 'ana', 'jane-roe', 'jane', 'bruno ana']],
    ['case and accents', ['A', 'Á', 'ÁL', 'al', 'alV', 'Ánd', 'and']],
    ['keypad digits and numbers', ['5', '52', '526', '52', '1', '12', '3', '30', '304', '3049']],
    ['a number becoming a name', ['2', '20', '20a', '20', '+', '+5', '+55 11', '+55 11 2']],
    ['blank, then a name', [' ', '  ', '  a', 'a']],
    ['companies', ['v', 've', 'ven', 'vend', 'vendas b']],
  ])('a pool searched keystroke after keystroke ranks as a fresh sort: %s', (_, queries) => {
    const names = ['Zé Lima', 'ana', 'Ana', 'Álvaro', 'Bruno Ana', 'carla', 'Ánderson', 'Ana Souza', 'mariana', 'Jane-Roe', 'Lia Vendas', 'Zed', 'Olga'];
    const people = names.map((n, i) => ({
      ...e(String(i), i === 11 ? '999' : i === 12 ? '1304' : `+55 11 ${2000 + i * 37}`, null, n),
      company: i % 3 === 0 ? 'Vendas Beta' : null,
      speedDial: i === 4 ? '52' : i === 11 ? '12' : null,
    }));
    const pool = searchPool(people.slice(0, 5), people.slice(5));
    for (const q of queries) expect(results(q, pool).map((x) => x.id), q).toEqual(search(q, people).map((m) => m.item.id));
  });

  it('chips: directory departments with members in directory order, then others in member order', () => {
    const directory: DeptRef[] = ['sales', 'ops', 'empty'].map((id) => ({ id, name: id, color: '', icon: '' }));
    const depts: Record<string, DeptRef> = {
      '1': { id: 'ops', name: 'ops', color: '', icon: '' },
      '2': { id: 'hr', name: 'HR', color: '', icon: '' },
      '3': { id: 'sales', name: 'sales', color: '', icon: '' },
    };
    const members = [e('1', '1'), e('2', '2'), e('3', '3'), e('4', '4')];
    expect(departmentChips(members, directory, (n) => depts[n] ?? null).map((d) => d.id)).toEqual(['sales', 'ops', 'hr']);
  });
});

describe('query and form rules', () => {
  it.each([
    ['+55 11', '+5511'],
    ['2001', '2001'],
    ['(11) 9876-5432', null],
    ['5', null],
    ['5a', null],
    ['9*', null],
    ['ana', null],
    ['1 2', '12'],
  ])('query %j offers %j', (q, number) => expect(dialableQuery(q)).toBe(number));

  it.each([
    ['Ana', '2001', true],
    ['Ana', '+55 (11) 9876-5432', true],
    ['  ', '2001', false],
    ['Ana', '2', false],
    ['Ana', '+', false],
    ['Ana', '20a1', false],
  ])('save %j %j -> %s', (name, number, ok) => expect(canSaveContact(name, number)).toBe(ok));

  it('placeholder widths', () => {
    expect([0, 1, 2, 6].map(skeletonWidths)).toEqual([
      [46, 24],
      [63, 35],
      [48, 24],
      [52, 24],
    ]);
  });

  it('until time in two-digit hour and minute, nothing when it does not parse', () => {
    process.env.TZ = 'America/Sao_Paulo';
    expect(untilTime('2026-03-01T16:05:00Z', 'pt-BR')).toBe('13:05');
    expect(untilTime('soon', 'en')).toBeNull();
    expect(untilTime(null, 'en')).toBeNull();
  });
});

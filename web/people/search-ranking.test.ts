import { describe, expect, it } from 'vitest';
import { departmentColour, fnv1a, PALETTE } from './department-colour';
import { fold, highlight, keypadDigits, rank, search, type Searchable } from './search-ranking';

const jose: Searchable = { name: 'José Almeida', company: 'Acme Vendas', number: '+55 11 98765-4321', speedDial: '12' };
const jane: Searchable = { name: 'Jane Roe', company: null, number: '1002' };
const ana: Searchable = { name: 'Ana-Paula Souza', company: 'Beta', number: '2001' };

describe('search ranking', () => {
  it.each<[string, Searchable, number | null, string | null]>([
    ['', jose, 0, null],
    ['jose', jose, 100, 'name'],
    ['JOSÉ', jose, 100, 'name'],
    ['alm', jose, 90, 'name'],
    ['paula', ana, 90, 'name'],
    ['12', jose, 95, 'speed'],
    ['5511', jose, 85, 'number'],
    ['+55 (11)', jose, 85, 'number'],
    ['8765', jose, 60, 'number'],
    ['76', jose, null, null],
    ['52', jane, 55, 't9'],
    ['5', jane, null, null],
    ['763', jane, 55, 't9'],
    ['se', jose, 70, 'name'],
    ['vendas', jose, 50, 'company'],
    ['zzz', jose, null, null],
  ])('%j against %s', (query, contact, score, field) => {
    const r = rank(query, contact);
    expect(r === null ? [null, null] : [r.score, r.field]).toEqual([score, field]);
  });

  it('sorts by score, then by folded name; keeps the first N', () => {
    const list: Searchable[] = [{ name: 'Bruno Jo' }, { name: 'Joana' }, { name: 'Álvaro Jo' }, { name: 'Xajo' }];
    expect(search('jo', list).map((m) => m.item.name)).toEqual(['Joana', 'Álvaro Jo', 'Bruno Jo', 'Xajo']);
    expect(search('jo', list, 2).map((m) => m.item.name)).toEqual(['Joana', 'Álvaro Jo']);
  });

  it('folds and maps letters to keys', () => {
    expect(fold('Ça Été')).toBe('ca ete');
    expect(keypadDigits('jane-1x')).toBe('52631' + '9');
  });
});

describe('highlight', () => {
  it.each([
    ['José Almeida', 'alm', [['José ', false], ['Alm', true], ['eida', false]]],
    ['José Almeida', 'jose', [['José', true], [' Almeida', false]]],
    ['Ana', '', [['Ana', false]]],
    ['Ana 12', '12', [['Ana 12', false]]],
    ['Ana', 'zz', [['Ana', false]]],
    ['Ana', 'ana', [['Ana', true]]],
    ['<b>Ana</b>', 'ana', [['<b>', false], ['Ana', true], ['</b>', false]]],
  ])('%j with %j', (name, query, pieces) => {
    expect(highlight(name, query).map((p) => [p.text, p.marked])).toEqual(pieces);
  });

  it('marks nothing when folding changes the length', () => {
    expect(highlight('Jose\u0301', 'jo')).toEqual([{ text: 'Jose\u0301', marked: false }]);
  });
});

describe('department colour', () => {
  it('uses the own palette word, else a stable hash', () => {
    expect(departmentColour('d1', 'teal')).toBe('teal');
    expect(departmentColour('d1', 'purple')).toBe(departmentColour('d1'));
    expect(fnv1a('')).toBe(2166136261);
    expect(fnv1a('a')).toBe(0xe40c292c);
    expect(fnv1a('Vendas')).toBe(fnv1a('vendas'));
    expect(fnv1a('é')).toBe(fnv1a('e\u0301'));
    expect(departmentColour('a')).toBe(PALETTE[0xe40c292c % 9]);
  });
});

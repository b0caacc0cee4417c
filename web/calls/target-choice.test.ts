import { describe, expect, it } from 'vitest';
import type { ContactEntry } from '../people/contact-entry';
import type { DisplayPresence } from '../people/presence';
import { buttonName, dialDigits, exactMatch, keypadMatches, looksLikeNumber, quickTiles, suggestions, targetView } from './target-choice';

const c = (name: string, number: string, presence: DisplayPresence | null = null, company: string | null = null): ContactEntry => ({ id: `id-${number}`, name, number, company, speedDial: null, presence });

const ana = c('Ana Lima', '2001', 'registered');
const bruno = c('Bruno Costa', '2002', 'on-call');
const carla = c('Carla Dias', '2003', 'away');
const dora = c('Dora', '2004', null);
const edu = c('Eduardo', '2005', 'registered');
const fabio = c('Fábio Nunes', '2006', 'registered', 'Acme');
const gil = c('Gil', '2007', 'on-call');
const contacts = [ana, bruno, carla, dora, edu, fabio, gil];

describe('numbers typed as targets', () => {
  it.each([
    ['+55 (11) 98211-4477', true],
    ['1077', true],
    ['*72', true],
    ['#9', false],
    ['7', false],
    ['ana', false],
    ['12a4', false],
    ['(11) 1234', false],
  ])('%s reads as a number: %s', (q, expected) => {
    expect(looksLikeNumber(q)).toBe(expected);
  });

  it('the dialled form keeps digits, +, * and #', () => {
    expect(dialDigits('+55 (11) 98211-4477')).toBe('+5511982114477');
    expect(dialDigits('*72 #')).toBe('*72#');
  });
});

describe('suggestions', () => {
  it('without a query: favourites, then available, then on-call; no presence skipped, no duplicates, five at most', () => {
    expect(suggestions(contacts, [carla, dora, ana], '', []).map((x) => x.name)).toEqual(['Carla Dias', 'Ana Lima', 'Eduardo', 'Fábio Nunes', 'Bruno Costa']);
  });

  it('leaves out the numbers already on the call', () => {
    expect(suggestions(contacts, [], '', ['sip:2001@pbx.test', '2005']).map((x) => x.name)).toEqual(['Fábio Nunes', 'Bruno Costa', 'Gil']);
    expect(suggestions(contacts, [], 'ana', ['2001'])).toEqual([]);
  });

  it('with a query: the best six of the contact search', () => {
    const many = Array.from({ length: 9 }, (_, i) => c(`Person ${i}`, `30${i}`));
    expect(suggestions(many, [], 'person', [])).toHaveLength(6);
    expect(suggestions(contacts, [], '2', []).map((x) => x.number)).toEqual(['2001', '2002', '2003', '2004', '2005', '2006']);
    expect(suggestions(contacts, [], 'fab', []).map((x) => x.name)).toEqual(['Fábio Nunes']);
  });
});

describe('the choice and the confirm button', () => {
  const view = (query: string, picked: ContactEntry | null = null) => targetView({ contacts, favourites: [], query, picked, excluded: [] });

  it.each([
    ['empty', '', null, { canConfirm: false, offerNumber: false, number: '', name: null }],
    ['a name that is no number', 'ana', null, { canConfirm: false, offerNumber: false, number: 'ana', name: null }],
    ['the exact number of a contact', ' 2002 ', null, { canConfirm: true, offerNumber: false, number: '2002', name: 'Bruno Costa' }],
    ['a number nobody has', '+55 (11) 5555-0101', null, { canConfirm: true, offerNumber: true, number: '+55 (11) 5555-0101', name: null }],
    ['a picked contact wins over the exact match', '2002', carla, { canConfirm: true, offerNumber: false, number: '2003', name: 'Carla Dias' }],
    ['a picked contact for a name query', 'car', carla, { canConfirm: true, offerNumber: false, number: '2003', name: 'Carla Dias' }],
  ])('%s', (_name, query, picked, expected) => {
    const v = view(query, picked);
    expect({ canConfirm: v.canConfirm, offerNumber: v.offerNumber, number: v.number, name: v.name }).toEqual(expected);
  });

  it('a long name gives way to its first word', () => {
    expect(buttonName('Ana Lima')).toBe('Ana Lima');
    expect(buttonName('Maria Aparecida dos Santos Oliveira')).toBe('Maria');
    expect(buttonName('123456789012345678901234')).toBe('123456789012345678901234');
  });
});

describe('keypad matches and quick tiles', () => {
  it.each([
    ['nothing typed', '', []],
    ['a prefix of several numbers: the best three', '200', ['2001', '2002', '2003']],
    ['an exact number is left out of the matches', '2002', []],
    ['keypad letters: 2 and 6 find "Ana" and "Costa"', '26', ['2001', '2002']],
  ])('%s', (_name, number, expected) => {
    expect(keypadMatches(contacts, number, exactMatch(contacts, number)).map((c) => c.number)).toEqual(expected);
  });

  it('a number whose digits begin a contact number ranks it above a keypad-letter match', () => {
    const both = [c('Ana', '5000'), c('Zé', '2600')];
    expect(keypadMatches(both, '26', null).map((x) => x.name)).toEqual(['Zé', 'Ana']);
  });

  it('tiles: the first three favourites, else the first three with a presence that is not offline', () => {
    expect(quickTiles([gil, carla, ana, bruno], contacts).map((x) => x.name)).toEqual(['Gil', 'Carla Dias', 'Ana Lima']);
    const offline = c('Off', '2999', 'offline');
    expect(quickTiles([], [dora, offline, ...contacts]).map((x) => x.name)).toEqual(['Ana Lima', 'Bruno Costa', 'Carla Dias']);
  });
});

import { describe, expect, it } from 'vitest';
import { chipColour, departmentIcon } from '../desktop/department-chip';
import { avatarPixels, badgePixels, faceColour, faceLetters } from './avatar-face';
import { departmentColour } from './department-colour';

describe('avatar face', () => {
  it.each<[string, string | null]>([
    ['Ana Lima', 'AL'],
    ['  ana  ', 'AN'],
    ['Ana Maria de Souza', 'AS'],
    ['Ó-Brien', 'ÓB'],
    ['(Ana) "Lima"', 'AL'],
    ['-- Ana', 'AN'],
    ['!!! ???', '?'],
    ['', null],
    ['   ', null],
    ['+55 11 9999', null],
    ['1001', null],
    ['*72', null],
    ['#office', null],
    ['Room 2', null],
  ])('%j shows %j', (name, want) => expect(faceLetters(name)).toBe(want));

  it('takes the department colour when it is a palette word, else the user id, else the name picks one', () => {
    expect(faceColour('Ana', { userId: 'u-1', departmentColour: 'pink' })).toBe('pink');
    expect(faceColour('Ana', { userId: 'u-1', departmentColour: '#ff0000' })).toBe(departmentColour('u-1'));
    expect(faceColour('Ana', { userId: null, departmentColour: null })).toBe(departmentColour('Ana'));
    expect(faceColour('Ana')).toBe(departmentColour('Ana'));
  });

  it('sizes by word or pixels; the badge is a third, at least 13 px', () => {
    expect(['xs', 'sm', 'nav', 'md', 'lg', 'hero', 'jumbo'].map((w) => avatarPixels(w as 'xs'))).toEqual([24, 32, 36, 46, 56, 72, 112]);
    expect(avatarPixels(64)).toBe(64);
    expect([24, 56, 112].map(badgePixels)).toEqual([13, 19, 37]);
  });
});

describe('department chip', () => {
  it.each([
    ['building', 'building'],
    ['chart', 'chart'],
    ['home', 'home'],
    ['settings', 'sliders'],
    ['rocket', 'building'],
    ['', 'building'],
  ])('icon word %j draws %j', (word, icon) => expect(departmentIcon(word)).toBe(icon));

  it('own palette colour, else one picked from the id', () => {
    expect(chipColour({ id: 'd-1', name: 'Sales', color: 'violet', icon: '' })).toBe('violet');
    expect(chipColour({ id: 'd-1', name: 'Sales', color: 'purple', icon: '' })).toBe(departmentColour('d-1'));
  });
});

import { describe, expect, it } from 'vitest';
import { coversView, visibleRange } from './windowed-list';

describe('visible range', () => {
  it.each([
    [0, 0, 600, { start: 0, end: 0 }],
    [5, 0, 600, { start: 0, end: 5 }],
    [5000, 0, 600, { start: 0, end: 16 }],
    [5000, 6000, 600, { start: 94, end: 116 }],
    [5000, 299_400, 600, { start: 4984, end: 5000 }],
    [5000, 0, 0, { start: 0, end: 7 }],
  ])('%i rows, top %i, height %i', (count, top, height, range) => expect(visibleRange(count, top, height, 60)).toEqual(range));
});

describe('drawn rows covering the view', () => {
  // Drawn around top 6000 (rows 94-115 of 60 px, overscan 6): redrawn only once the view and
  // half the overscan (3 rows) leave them.
  const drawn = { start: 94, end: 116 };
  it.each([
    ['the same view', 6000, 600, true],
    ['three rows down', 6180, 600, true],
    ['four rows down', 6240, 600, false],
    ['three rows up', 5820, 600, true],
    ['four rows up', 5760, 600, false],
    ['a jump far away', 150_000, 600, false],
    ['a taller view', 6000, 900, false],
  ])('%s', (_, top, height, covered) => expect(coversView(drawn, 5000, top, height, 60, 6)).toBe(covered));
  it('at the end of the list the last rows stay drawn', () => {
    const last = visibleRange(5000, 299_400, 600, 60, 6);
    expect(coversView(last, 5000, 299_400 - 60, 600, 60, 6)).toBe(true);
  });
});

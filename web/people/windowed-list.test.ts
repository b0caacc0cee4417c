import { describe, expect, it } from 'vitest';
import { visibleRange } from './windowed-list';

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

import { describe, expect, it } from 'vitest';
import { ringArcs } from './ring-checks';

describe('ring glyph arcs', () => {
  it.each<[number, [number, number][], string]>([
    [4, [[7, 83], [97, 173], [187, 263], [277, 353]], 'M 13.341 1.082 A 11 11 0 0 1 22.918 10.659'],
    [1, [[7, 353]], 'M 13.341 1.082 A 11 11 0 1 1 10.659 1.082'],
    [0, [], ''],
  ])('%i checks: one arc each, clockwise from the top, 7 degrees short at both ends', (count, spans, firstPath) => {
    const arcs = ringArcs(count);
    expect(arcs.map((a) => [a.start, a.end])).toEqual(spans);
    if (count > 0) expect(arcs[0]?.path).toBe(firstPath);
  });
});

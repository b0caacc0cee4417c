import { describe, expect, it } from 'vitest';
import { radioKeyTarget } from './radio-keys';

describe('radio group keys', () => {
  it.each<[string, number, number, number | null]>([
    ['ArrowRight', 0, 3, 1],
    ['ArrowDown', 2, 3, 0],
    ['ArrowLeft', 0, 3, 2],
    ['ArrowUp', 1, 3, 0],
    ['Home', 2, 3, 0],
    ['End', 0, 3, 2],
    ['ArrowRight', 0, 2, 1],
    ['ArrowRight', 1, 2, 0],
    ['Enter', 1, 3, null],
    ['ArrowRight', 0, 0, null],
    // A current value no option holds starts from before the first.
    ['ArrowRight', -1, 3, 0],
  ])('%s from %i of %i -> %s', (key, at, count, expected) => {
    expect(radioKeyTarget(key, at, count)).toBe(expected);
  });
});

import { describe, expect, it } from 'vitest';
import { untilBeat } from './beat';

describe('untilBeat', () => {
  it.each([
    { now: 1_700_000_000_000, period: 1_000, wait: 1_000 },
    { now: 1_700_000_000_001, period: 1_000, wait: 999 },
    { now: 1_700_000_000_999, period: 1_000, wait: 1 },
    { now: 1_700_000_000_337.5, period: 250, wait: 162.5 },
    { now: -250, period: 1_000, wait: 250 },
  ])('$now waits $wait ms for the next multiple of $period', ({ now, period, wait }) => {
    expect(untilBeat(now, period)).toBe(wait);
  });
});

import { describe, expect, it } from 'vitest';
import { summariseProbes, type ProbeSample } from './connectivity-probe';

describe('probe summary', () => {
  it.each<[string, ProbeSample[], object]>([
    ['no samples', [], { responseMs: null, variationMs: null, failurePercent: null, verdict: null, samples: 0 }],
    ['twenty failures', Array(20).fill(null), { responseMs: null, variationMs: null, failurePercent: 100, verdict: 'poor', samples: 20 }],
    ['one quick answer', [120.4], { responseMs: 120, variationMs: 0, failurePercent: 0, verdict: 'good', samples: 1 }],
    ['variation skips the failures', [100, null, 300, 200], { responseMs: 200, variationMs: 150, failurePercent: 25, verdict: 'poor', samples: 4 }],
    ['a fifth failing is still fair', [100, 100, 100, 100, null], { responseMs: 100, failurePercent: 20, verdict: 'fair' }],
    ['slow without failures is fair', [1000, 2000], { responseMs: 1500, variationMs: 1000, verdict: 'fair' }],
    ['a mean of 3 s is poor', [3000], { verdict: 'poor' }],
    ['failure share to one decimal', [1, 1, null], { failurePercent: 33.3 }],
  ])('%s', (_name, samples, expected) => {
    expect(summariseProbes(samples)).toMatchObject(expected);
  });
});

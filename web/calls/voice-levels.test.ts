import { describe, expect, it } from 'vitest';
import { readLevels, VOICE_SAMPLES, VoiceLevels } from './voice-levels';

describe('level readings', () => {
  const second = [[0.1, 0.2], [0.2, 0.4], [0.3, 0.6], [0.4, 0.8]];
  const silence = [[0, 0], [0, 0], [0, 0], [0, 0]];
  it.each([
    ['active: the four quarters, oldest first', second, 'active', false, second],
    ['clamped', [[-1, 3], [0.5, 0.5]], 'active', false, [[0, 1], [0.5, 0.5]]],
    ['muted: you are silent', second, 'active', true, [[0, 0.2], [0, 0.4], [0, 0.6], [0, 0.8]]],
    ['held: both silent', second, 'held', false, silence],
    ['dialling: both silent', second, 'dialing', false, silence],
    ['a failure: a whole second of silence', null, 'active', false, silence],
    ['a strange reply: a whole second of silence', { levels: second }, 'active', false, silence],
    ['pairs that are not pairs of numbers', [['a', Number.NaN], null, 0.5], 'active', false, [[0, 0], [0, 0], [0, 0]]],
    ['more than a second: the last four', [[0.9, 0.9], ...second], 'active', false, second],
  ])('%s', (_name, reply, phase, muted, expected) => {
    expect(readLevels(reply, { phase, muted })).toEqual(expected);
  });
});

describe('the ring of pairs', () => {
  it('starts silent, keeps the last 64 pairs oldest first, and clears', () => {
    const levels = new VoiceLevels();
    expect([levels.local(0), levels.remote(VOICE_SAMPLES - 1)]).toEqual([0, 0]);
    for (let i = 1; i <= VOICE_SAMPLES + 3; i += 1) levels.push(i / 100, i / 1000);
    expect(levels.local(0)).toBe(0.04);
    expect(levels.remote(0)).toBe(0.004);
    expect(levels.local(VOICE_SAMPLES - 1)).toBe(0.67);
    levels.clear();
    expect([levels.local(0), levels.remote(5)]).toEqual([0, 0]);
  });
});

import { describe, expect, it } from 'vitest';
import { readLevels, VOICE_SAMPLES, VoiceLevels } from './voice-levels';

describe('level readings', () => {
  it.each([
    ['active', [0.2, 0.4], 'active', false, [0.2, 0.4]],
    ['clamped', [-1, 3], 'active', false, [0, 1]],
    ['muted: you are silent', [0.5, 0.6], 'active', true, [0, 0.6]],
    ['held: both silent', [0.5, 0.6], 'held', false, [0, 0]],
    ['dialling: both silent', [0.5, 0.6], 'dialing', false, [0, 0]],
    ['a failure or a strange reply', null, 'active', false, [0, 0]],
    ['not numbers', ['a', Number.NaN], 'active', false, [0, 0]],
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

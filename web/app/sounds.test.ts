import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type * as Sounds from './sounds';

// The module keeps the page's one context: each case loads it afresh.
let playRing: typeof Sounds.playRing;
let sounds: typeof Sounds.sounds;
let SOUND_LINGER_MS: number;

// A stand-in for the page's audio context: notes each context made, its state, and the
// oscillators scheduled on it with their start and stop times.
class FakeContext {
  static made: FakeContext[] = [];
  state: 'running' | 'suspended' | 'closed';
  currentTime = 0;
  destination = {};
  resumes = 0;
  oscillators: { hz: number; start: number; stop: number | null }[] = [];

  constructor() {
    this.state = FakeContext.startSuspended ? 'suspended' : 'running';
    FakeContext.made.push(this);
  }

  static startSuspended = false;

  createGain() {
    const param = { value: 1, setValueAtTime() {}, linearRampToValueAtTime() {}, exponentialRampToValueAtTime() {}, setTargetAtTime() {} };
    return { gain: param, connect() {}, disconnect() {} };
  }

  createOscillator() {
    const note = { hz: 0, start: 0, stop: null as number | null };
    this.oscillators.push(note);
    return {
      type: 'sine',
      frequency: {
        set value(hz: number) {
          note.hz = hz;
        },
      },
      connect() {},
      start: (t: number) => (note.start = t),
      stop: (t?: number) => (note.stop = t ?? this.currentTime),
    };
  }

  resume() {
    this.resumes += 1;
    this.state = 'running';
    return Promise.resolve();
  }

  close() {
    this.state = 'closed';
    return Promise.resolve();
  }
}

const open = () => FakeContext.made.filter((c) => c.state !== 'closed');

beforeEach(async () => {
  vi.resetModules();
  ({ playRing, sounds, SOUND_LINGER_MS } = await import('./sounds'));
  vi.useFakeTimers();
  FakeContext.made = [];
  FakeContext.startSuspended = false;
  vi.stubGlobal('AudioContext', FakeContext);
  vi.stubGlobal('localStorage', { getItem: () => null, setItem() {}, removeItem() {} });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the shared audio context lives only while a sound plays', () => {
  it.each([
    ['a key tone', () => sounds.keyTone('5'), 200],
    ['the busy tone', () => sounds.busyTone(), 2000],
    ['the waiting tone, two cycles', () => void sounds.ring(true), 5000 + 580],
  ])('%s: no context before, closed once its last node is let go and the pause has passed', (_name, play, lastNodeMs) => {
    expect(FakeContext.made).toHaveLength(0);
    play();
    expect(open()).toHaveLength(1);
    vi.advanceTimersByTime(lastNodeMs + SOUND_LINGER_MS - 1);
    expect(open()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(open()).toHaveLength(0);
  });

  it('a ring keeps the context while it rings; stopping it lets the context go after the fade', () => {
    const ring = sounds.ring(false);
    vi.advanceTimersByTime(60_000);
    expect(open()).toHaveLength(1);
    ring.stop();
    ring.stop();
    vi.advanceTimersByTime(120 + SOUND_LINGER_MS);
    expect(open()).toHaveLength(0);
  });

  it('sounds in quick succession share one context; each waits for the others before it closes', () => {
    sounds.keyTone('1');
    vi.advanceTimersByTime(500);
    sounds.keyTone('2');
    const ring = sounds.ring(false);
    vi.advanceTimersByTime(10_000);
    expect(FakeContext.made).toHaveLength(1);
    expect(open()).toHaveLength(1);
    ring.stop();
    vi.advanceTimersByTime(120 + SOUND_LINGER_MS);
    expect(open()).toHaveLength(0);
  });

  it('the next sound after a close makes a new context and schedules its notes ahead on that clock', () => {
    sounds.keyTone('1');
    vi.advanceTimersByTime(200 + SOUND_LINGER_MS);
    const first = FakeContext.made[0] as FakeContext;
    expect(first.state).toBe('closed');
    sounds.keyTone('#');
    const second = FakeContext.made[1] as FakeContext;
    expect(second.state).toBe('running');
    expect(second.oscillators.map((o) => [o.hz, o.start])).toEqual([
      [941, 0.005],
      [1477, 0.005],
    ]);
    expect(first.oscillators.every((o) => o.stop !== null && o.stop <= 0.005 + 0.07 + 0.05)).toBe(true);
  });

  it('a ring with a cycle count ends, runs its callback and lets the context go', () => {
    const onEnd = vi.fn();
    playRing('waiting', { volume: 0.5, cycles: 1, onEnd });
    vi.advanceTimersByTime(580);
    expect(onEnd).toHaveBeenCalledOnce();
    vi.advanceTimersByTime(SOUND_LINGER_MS);
    expect(open()).toHaveLength(0);
  });

  it('silence makes no context', async () => {
    const onEnd = vi.fn();
    playRing('silent', { volume: 1, cycles: 2, onEnd }).stop();
    playRing('default', { volume: 0 }).stop();
    sounds.keyTone('+');
    await Promise.resolve();
    expect(onEnd).toHaveBeenCalledOnce();
    expect(FakeContext.made).toHaveLength(0);
  });

  it('the first press resumes a context the autoplay rule left suspended, and makes none itself', () => {
    const target = new EventTarget();
    const listen = {
      addEventListener: target.addEventListener.bind(target),
      removeEventListener: target.removeEventListener.bind(target),
    };
    sounds.installUnlock(listen);
    target.dispatchEvent(new Event('pointerdown'));
    expect(FakeContext.made).toHaveLength(0);

    FakeContext.startSuspended = true;
    sounds.installUnlock(listen);
    const ring = sounds.ring(false);
    const ctx = FakeContext.made[0] as FakeContext;
    ctx.state = 'suspended';
    target.dispatchEvent(new Event('keydown'));
    expect(ctx.state).toBe('running');
    ring.stop();
  });
});

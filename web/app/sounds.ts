// Sounds the page makes itself, synthesised with web audio: ringtones, the call-waiting tone,
// keypad tones and the busy tone; and haptic pulses where the device can vibrate.
import { readLocal } from './local-store';
import { BUSY_TONE_KEY, HAPTICS_KEY, KEY_TONES_KEY, RINGTONE_KEY, RING_DEVICE_KEY, RING_VOLUME_KEY } from './storage-keys';

export interface Note {
  at: number;
  hz: number[];
  dur: number;
  gain?: number;
  wave?: OscillatorType;
  struck?: boolean;
}

export interface Ringtone {
  cycle: number;
  notes: Note[];
}

const sine = (at: number, hz: number[], dur: number, gain: number): Note => ({ at, hz, dur, gain });
const MARIMBA_HZ = [523.25, 587.33, 659.25, 783.99, 659.25, 783.99];

export const RINGTONES: Record<string, Ringtone> = {
  default: {
    cycle: 3,
    notes: [
      sine(0, [523.25], 0.16, 0.45),
      sine(0.22, [659.25], 0.16, 0.45),
      sine(0.44, [783.99], 0.28, 0.45),
      sine(1, [523.25], 0.16, 0.45),
      sine(1.22, [659.25], 0.16, 0.45),
      sine(1.44, [783.99], 0.28, 0.45),
    ],
  },
  classic: { cycle: 4, notes: [sine(0, [440, 480], 0.4, 0.4), sine(0.6, [440, 480], 0.4, 0.4)] },
  chime: {
    cycle: 3,
    notes: [
      { at: 0, hz: [880, 1318.5], dur: 1.4, gain: 0.4, struck: true },
      { at: 0.9, hz: [1046.5, 1568], dur: 1.6, gain: 0.4, struck: true },
    ],
  },
  marimba: { cycle: 3, notes: MARIMBA_HZ.map((hz, i) => ({ at: i * 0.22, hz: [hz], dur: 0.5, gain: 0.5, wave: 'triangle' as const, struck: true })) },
  waiting: { cycle: 5, notes: [sine(0, [440], 0.18, 0.22), sine(0.3, [440], 0.18, 0.22)] },
  silent: { cycle: 4, notes: [] },
};

const LOW = [697, 770, 852, 941];
const HIGH = [1209, 1336, 1477];
const KEY_ROWS = ['123', '456', '789', '*0#'];

export function dtmfPair(key: string): [number, number] | null {
  for (let row = 0; row < KEY_ROWS.length; row += 1) {
    const col = (KEY_ROWS[row] ?? '').indexOf(key);
    if (key.length === 1 && col >= 0) return [LOW[row] ?? 0, HIGH[col] ?? 0];
  }
  return null;
}

export function readRingVolume(text: string | null): number {
  const value = text === null || text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0.8;
}

const switchOn = (key: string) => readLocal(key) !== 'off';

// The page's one audio context lives only while a sound plays: an open context keeps a
// playback stream on the sound server and the web process's audio threads awake all day.
// Every sound holds it from its start until its last node is let go; when no hold is left
// for a short while it is closed, and the next sound makes a new one. A fresh context's clock
// starts with its stream, so tones scheduled ahead on it keep their timing.
export const SOUND_LINGER_MS = 1500;

let shared: AudioContext | null = null;
let unavailable = false;
let holds = 0;
let closeTimer: ReturnType<typeof setTimeout> | null = null;

function context(): AudioContext | null {
  if (shared && shared.state !== 'closed') return shared;
  shared = null;
  if (unavailable) return null;
  try {
    const Ctor = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
    shared = Ctor ? new Ctor() : null;
  } catch {
    shared = null;
  }
  unavailable = shared === null;
  return shared;
}

function resume(ctx: AudioContext): void {
  if (ctx.state === 'suspended') void ctx.resume().catch(() => undefined);
}

/** The context for one sound, held until `release`; null when the page has none. */
function hold(): AudioContext | null {
  if (closeTimer) clearTimeout(closeTimer);
  closeTimer = null;
  const ctx = context();
  if (!ctx) return null;
  holds += 1;
  resume(ctx);
  return ctx;
}

function release(): void {
  holds = Math.max(0, holds - 1);
  if (holds > 0 || !shared || closeTimer) return;
  closeTimer = setTimeout(() => {
    closeTimer = null;
    if (holds > 0 || !shared) return;
    const ctx = shared;
    shared = null;
    void ctx.close().catch(() => undefined);
  }, SOUND_LINGER_MS);
}

/** One note into `target` at `t0`; returns its oscillators. */
function voice(ctx: AudioContext, target: AudioNode, note: Note, t0: number): OscillatorNode[] {
  const gain = ctx.createGain();
  const level = (note.gain ?? 0.5) / Math.max(1, note.hz.length);
  gain.gain.setValueAtTime(0.0001, t0);
  gain.gain.linearRampToValueAtTime(level, t0 + 0.012);
  if (note.struck) {
    gain.gain.exponentialRampToValueAtTime(0.0001, t0 + note.dur);
  } else {
    gain.gain.setValueAtTime(level, t0 + Math.max(0.02, note.dur - 0.03));
    gain.gain.linearRampToValueAtTime(0.0001, t0 + note.dur);
  }
  gain.connect(target);
  return note.hz.map((hz) => {
    const osc = ctx.createOscillator();
    osc.type = note.wave ?? 'sine';
    osc.frequency.value = hz;
    osc.connect(gain);
    osc.start(t0);
    osc.stop(t0 + note.dur + 0.05);
    return osc;
  });
}

export interface RingHandle {
  stop(): void;
}

/** Sends the context to the chosen output where the web view can; the default output otherwise. */
function selectOutput(ctx: AudioContext, device: string | null | undefined): void {
  if (!device || device === 'default-output') return;
  const choose = (ctx as AudioContext & { setSinkId?: (id: string) => Promise<void> }).setSinkId;
  if (typeof choose !== 'function') return;
  try {
    void choose.call(ctx, device).catch(() => undefined);
  } catch {
    // The output stays where it was.
  }
}

export function playRing(name: string, options: { volume: number; device?: string | null; cycles?: number; onEnd?: () => void }): RingHandle {
  const tone = RINGTONES[name] ?? (RINGTONES.default as Ringtone);
  const ctx = tone.notes.length === 0 || options.volume <= 0 ? null : hold();
  if (!ctx) {
    if (options.cycles !== undefined) queueMicrotask(() => options.onEnd?.());
    return { stop: () => undefined };
  }
  selectOutput(ctx, options.device);
  const master = ctx.createGain();
  master.gain.value = Math.min(1, Math.max(0, options.volume));
  master.connect(ctx.destination);
  const started: OscillatorNode[] = [];
  let finished = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let done = 0;
  let held = true;
  const letGo = () => {
    if (held) release();
    held = false;
  };
  const cycle = () => {
    if (finished) return;
    const start = ctx.currentTime + 0.03;
    for (const note of tone.notes) started.push(...voice(ctx, master, note, start + note.at));
    done += 1;
    if (options.cycles !== undefined && done >= options.cycles) {
      const end = Math.max(...tone.notes.map((n) => n.at + n.dur));
      timer = setTimeout(() => {
        finished = true;
        letGo();
        options.onEnd?.();
      }, (end + 0.1) * 1000);
      return;
    }
    timer = setTimeout(cycle, tone.cycle * 1000);
  };
  cycle();
  return {
    stop() {
      if (!held) return;
      finished = true;
      if (timer) clearTimeout(timer);
      master.gain.setTargetAtTime(0, ctx.currentTime, 0.02);
      for (const osc of started) {
        try {
          osc.stop();
        } catch {
          // Already stopped.
        }
      }
      setTimeout(() => {
        master.disconnect();
        letGo();
      }, 120);
    },
  };
}

function oneShot(masterGain: number, notes: Note[], lead: number, disconnectMs: number): void {
  const ctx = hold();
  if (!ctx) return;
  const master = ctx.createGain();
  master.gain.value = masterGain;
  master.connect(ctx.destination);
  const t0 = ctx.currentTime + lead;
  for (const note of notes) voice(ctx, master, note, t0 + note.at);
  setTimeout(() => {
    master.disconnect();
    release();
  }, disconnectMs);
}

export const sounds = {
  /** The stored ringtone, or the waiting tone twice during a call. */
  ring(inCall: boolean): RingHandle {
    const volume = readRingVolume(readLocal(RING_VOLUME_KEY));
    const device = readLocal(RING_DEVICE_KEY);
    if (inCall) return playRing('waiting', { volume, device, cycles: 2 });
    return playRing(readLocal(RINGTONE_KEY) ?? 'default', { volume, device });
  },
  busyTone(): void {
    if (!switchOn(BUSY_TONE_KEY)) return;
    oneShot(0.2, [sine(0, [480, 620], 0.45, 0.6), sine(0.9, [480, 620], 0.45, 0.6)], 0.02, 2000);
  },
  keyTone(key: string): void {
    const pair = dtmfPair(key);
    if (!pair || !switchOn(KEY_TONES_KEY)) return;
    oneShot(0.18, [sine(0, pair, 0.07, 1)], 0.005, 200);
  },
  haptic(kind: 'light' | 'medium' | 'heavy'): void {
    if (!switchOn(HAPTICS_KEY)) return;
    try {
      navigator.vibrate?.(kind === 'light' ? 6 : kind === 'medium' ? 12 : 24);
    } catch {
      // No vibration here.
    }
  },
  /**
   * Resumes a context that the page's autoplay rule left suspended, at the first press. No
   * context is made for it: one made after the press may play at once.
   */
  installUnlock(target: Pick<Window, 'addEventListener' | 'removeEventListener'>): () => void {
    const unlock = () => {
      if (shared) resume(shared);
      remove();
    };
    const remove = () => {
      target.removeEventListener('pointerdown', unlock, true);
      target.removeEventListener('keydown', unlock, true);
    };
    target.addEventListener('pointerdown', unlock, true);
    target.addEventListener('keydown', unlock, true);
    return remove;
  },
};

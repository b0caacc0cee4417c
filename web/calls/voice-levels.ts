// The voice strip's memory: the last 64 level pairs (you, them) in one fixed ring of 128 numbers,
// so drawing a frame allocates nothing.

export const VOICE_SAMPLES = 64;

/** Level pairs in one reading: the host answers with the last second's four quarter seconds. */
export const PAIRS_PER_READING = 4;

/**
 * One reading of the host's levels for a leg, oldest pair first; anything unreadable is silence,
 * a whole reading of it when the reply is not a list, so the strip keeps its pace.
 */
export function readLevels(reply: unknown, leg: { phase: string; muted: boolean }): Array<[local: number, remote: number]> {
  const pairs: unknown[] = Array.isArray(reply) ? reply : new Array<unknown>(PAIRS_PER_READING).fill(null);
  const clamp = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);
  const quiet = leg.phase === 'held' || leg.phase === 'dialing';
  return pairs.slice(-PAIRS_PER_READING).map((entry) => {
    const pair = Array.isArray(entry) ? entry : [];
    return [quiet || leg.muted ? 0 : clamp(pair[0]), quiet ? 0 : clamp(pair[1])];
  });
}

export class VoiceLevels {
  private readonly ring = new Float64Array(VOICE_SAMPLES * 2);
  private start = 0;

  /** Drops the oldest pair and appends this one. */
  push(local: number, remote: number): void {
    this.ring[this.start * 2] = local;
    this.ring[this.start * 2 + 1] = remote;
    this.start = (this.start + 1) % VOICE_SAMPLES;
  }

  /** The pair at position i, oldest first. */
  local(i: number): number {
    return this.ring[((this.start + i) % VOICE_SAMPLES) * 2] as number;
  }

  remote(i: number): number {
    return this.ring[((this.start + i) % VOICE_SAMPLES) * 2 + 1] as number;
  }

  clear(): void {
    this.ring.fill(0);
    this.start = 0;
  }
}

// The call screen's updates that show — the timer's tick, the call's statistics and the voice
// strip's drawing — all fall on the whole seconds of the wall clock. Each update costs the web
// view a frame and keeps its display link ticking for a while after it; spread over the second,
// they kept it from ever resting during a call, lined up they cost one burst a second.
export const BEAT_MS = 1000;

/** Milliseconds from `now` to the next multiple of `period` (a whole period when `now` is on one). */
export function untilBeat(now: number, period: number = BEAT_MS): number {
  const into = ((now % period) + period) % period;
  return period - into;
}


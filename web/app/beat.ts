// The page's once-a-second work — the call screen's timer tick, statistics and voice strip, and
// the registration status read — all falls on the whole seconds of the wall clock. Each update
// that shows costs the web view a frame and keeps its display link ticking for a while after it,
// and each question wakes the web view and the host; spread over the second, they kept the web
// view from ever resting during a call, lined up they cost one burst a second.
export const BEAT_MS = 1000;

/** Milliseconds from `now` to the next multiple of `period` (a whole period when `now` is on one). */
export function untilBeat(now: number, period: number = BEAT_MS): number {
  const into = ((now % period) + period) % period;
  return period - into;
}


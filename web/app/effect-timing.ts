// When the page's effects run. Preact waits for the next animation frame before it runs the
// effects of a render, so every render with an effect asks the web view for a frame, even when it
// changed nothing on screen; in the web view each asked frame starts the host's display link,
// which then ticks on for a while and wakes the host and the web process each time. In a call the
// screen renders a few times a second (the timer's tick, the statistics), so effects run from a
// plain task right after the render instead: they still run after the render, and only what
// really changed on screen costs a frame.
import { options } from 'preact';

export function runEffectsWithoutFrames(): void {
  options.requestAnimationFrame = (flush) => {
    setTimeout(flush, 0);
  };
}

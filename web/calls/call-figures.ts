// What ticks during a call: the media figures and quality report of the current answered
// call, read on every beat, and the clock the call timers count with.
import { untilBeat } from '../app/beat';
import type { CallLeg } from './call-leg';
import { parseReply } from './call-records';
import type { CallState } from './call-state';
import type { CallStore } from './call-store';
import { readMediaStats, readQualityReport } from './media-state';

export class CallFigures {
  /** The clock ticks also without an answered call (while the session retries or is offline). */
  keepClock = false;
  private statsTimer: unknown = null;
  private statsKey = '';
  private clockTimer: unknown = null;

  constructor(private readonly calls: CallStore) {}

  /** After every change: the figures follow the current call, the clock any answered one. */
  follow(current: CallLeg | null): void {
    const key = current && (current.phase === 'active' || current.phase === 'held') ? `${current.id}|${current.answeredAt !== null}` : '';
    if (key !== this.statsKey) {
      this.statsKey = key;
      this.restartStats();
    }
    this.updateClock();
  }

  updateClock(): void {
    const calls = this.calls;
    const wanted = this.keepClock || calls.state.legs.some((l) => l.answeredAt !== null);
    if (wanted && this.clockTimer === null) {
      const tick = () => {
        const now = calls.deps.now();
        this.clockTimer = calls.deps.setTimeout(tick, untilBeat(now));
        calls.set({ now });
      };
      const now = calls.deps.now();
      this.clockTimer = calls.deps.setTimeout(tick, untilBeat(now));
      calls.set({ now });
    } else if (!wanted && this.clockTimer !== null) {
      calls.stopTimer(this.clockTimer);
      this.clockTimer = null;
    }
  }

  dispose(): void {
    this.calls.stopTimer(this.statsTimer);
    this.calls.stopTimer(this.clockTimer);
    this.statsTimer = null;
    this.clockTimer = null;
  }

  private restartStats(): void {
    const calls = this.calls;
    calls.stopTimer(this.statsTimer);
    this.statsTimer = null;
    if (!this.statsKey) {
      if (calls.state.mediaStats !== null || calls.state.callQuality !== null) calls.set({ mediaStats: null, callQuality: null });
      return;
    }
    const id = this.statsKey.split('|')[0] ?? '';
    const key = this.statsKey;
    const tick = async () => {
      if (this.statsKey !== key || !calls.bridge) return;
      // Read at the start of the beat, so the figures and the timer change in one frame.
      this.statsTimer = calls.deps.setTimeout(() => void tick(), untilBeat(calls.deps.now()));
      // Both questions go out in one message and their answers change the state once: each
      // change redraws the call screen, and each message wakes the host and the web view again.
      const [statsRead, reportRead] = calls.bridge.callFigures(id);
      const [stats, report] = await Promise.allSettled([
        (async () => readMediaStats(parseReply(await statsRead)))(),
        (async () => readQualityReport(parseReply(await reportRead)))(),
      ]);
      if (this.statsKey !== key) return;
      // An unreadable reading keeps the last one; an unreadable report shows none.
      const patch: Partial<CallState> = { callQuality: report.status === 'fulfilled' ? report.value : null };
      if (stats.status === 'fulfilled') patch.mediaStats = stats.value;
      calls.set(patch);
    };
    this.statsTimer = calls.deps.setTimeout(() => void tick(), 0);
  }
}

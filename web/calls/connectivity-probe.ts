// The platform connectivity probe: one request to the service's branding at a time, its response
// time kept for the last 20 probes, and the verdict drawn from them.
import type { FetchLike } from '../app/api-request';

export const PROBE_TIMEOUT_MS = 2500;
export const PROBE_GAP_MS = 1000;
export const PROBE_SAMPLES = 20;

export type ProbeVerdict = 'good' | 'fair' | 'poor';

/** One probe: its response time in milliseconds, or null when it failed or timed out. */
export type ProbeSample = number | null;

export interface ProbeSummary {
  responseMs: number | null;
  variationMs: number | null;
  failurePercent: number | null;
  verdict: ProbeVerdict | null;
  samples: number;
}

export function summariseProbes(samples: readonly ProbeSample[]): ProbeSummary {
  if (samples.length === 0) return { responseMs: null, variationMs: null, failurePercent: null, verdict: null, samples: 0 };
  const times = samples.filter((s): s is number => s !== null);
  const failurePercent = Math.round(((samples.length - times.length) / samples.length) * 1000) / 10;
  if (times.length === 0) return { responseMs: null, variationMs: null, failurePercent, verdict: 'poor', samples: samples.length };
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  let variation = 0;
  if (times.length >= 2) {
    let total = 0;
    for (let i = 1; i < times.length; i++) total += Math.abs((times[i] as number) - (times[i - 1] as number));
    variation = total / (times.length - 1);
  }
  const verdict: ProbeVerdict = mean < 1000 && failurePercent === 0 ? 'good' : mean < 3000 && failurePercent <= 20 ? 'fair' : 'poor';
  return { responseMs: Math.round(mean), variationMs: Math.round(variation), failurePercent, verdict, samples: samples.length };
}

export interface ProbeDeps {
  base: () => string;
  fetch: FetchLike;
  now: () => number;
  clock: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

/** Runs probes from start() until stop(); each change of the samples is reported. */
export class ConnectivityProbe {
  private samples: ProbeSample[] = [];
  private timer: unknown = null;
  private running = false;
  private round = 0;

  constructor(
    private readonly deps: ProbeDeps,
    private readonly report: (samples: readonly ProbeSample[]) => void,
  ) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    void this.probe(++this.round);
  }

  /** Stops the probes and forgets the samples; a probe in flight is dropped when it ends. */
  stop(): void {
    this.running = false;
    this.round++;
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
    this.samples = [];
  }

  private async probe(round: number): Promise<void> {
    const url = `${this.deps.base().replace(/\/+$/, '')}/api/public/branding?probe=${this.deps.now()}`;
    const abort = new AbortController();
    let expire: unknown = null;
    const timedOut = new Promise<null>((resolve) => {
      expire = this.deps.setTimeout(() => {
        abort.abort();
        resolve(null);
      }, PROBE_TIMEOUT_MS);
    });
    const started = this.deps.clock();
    const answered = this.deps
      .fetch(url, { cache: 'no-store', signal: abort.signal })
      .then((response) => (response.ok ? Math.max(0, this.deps.clock() - started) : null))
      .catch(() => null);
    const sample = await Promise.race([answered, timedOut]);
    this.deps.clearTimeout(expire);
    if (round !== this.round) return;
    this.samples = [...this.samples, sample].slice(-PROBE_SAMPLES);
    this.report(this.samples);
    this.timer = this.deps.setTimeout(() => {
      this.timer = null;
      if (round === this.round) void this.probe(round);
    }, PROBE_GAP_MS);
  }
}

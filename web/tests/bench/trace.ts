// Where a page's frame time goes: a chromium trace taken over the DevTools protocol while the page
// works, summed as self time per event name on the renderer's main thread, and the busy time of
// the compositor and raster threads. Wall time (`dur`) says what a frame waited for; thread time
// (`tdur`) is the CPU the thread itself used, which a loaded machine disturbs less.
import type { Page } from 'playwright-core';

interface TraceEvent {
  name: string;
  ph: string;
  pid: number;
  tid: number;
  ts: number;
  dur?: number;
  tdur?: number;
  args?: { name?: string };
}

const CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'cc', 'gpu', 'v8', 'toplevel'];

/** Runs `work` under a trace and returns the trace's events. */
export async function traced(page: Page, work: () => Promise<void>): Promise<TraceEvent[]> {
  const cdp = await page.context().newCDPSession(page);
  const events: TraceEvent[] = [];
  cdp.on('Tracing.dataCollected', (data) => void events.push(...(data.value as unknown as TraceEvent[])));
  const complete = new Promise<void>((done) => cdp.once('Tracing.tracingComplete', () => done()));
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: CATEGORIES }, transferMode: 'ReportEvents' });
  await work();
  await cdp.send('Tracing.end');
  await complete;
  await cdp.detach();
  return events;
}

export interface ThreadTime {
  wallMs: number;
  cpuMs: number;
  /** How many such events (per frame in a summary). */
  count?: number;
}

export interface FrameCost {
  /** Self time of each event name on the page's main thread, largest CPU first. */
  main: [string, ThreadTime][];
  mainBusy: ThreadTime;
  compositorBusy: ThreadTime;
  rasterBusy: ThreadTime;
  gpuBusy: ThreadTime;
  /** The main thread's longest tasks (over 30 ms wall): wall ms and the names inside with the most self time. */
  longTasks: string[];
}

/** Sums the trace; `frames` divides every figure so it reads per frame. */
export function frameCost(events: TraceEvent[], frames: number): FrameCost {
  const names = new Map<string, string>();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args?.name ?? '');
  const byThread = new Map<string, TraceEvent[]>();
  for (const e of events) {
    if (e.ph !== 'X' || e.dur === undefined) continue;
    const key = `${e.pid}:${e.tid}`;
    const list = byThread.get(key);
    if (list) list.push(e);
    else byThread.set(key, [e]);
  }
  // The page's main thread is the renderer main thread that did the most.
  const total = (list: TraceEvent[]) => list.reduce((sum, e) => sum + (e.dur ?? 0), 0);
  const mains = [...byThread.entries()].filter(([k]) => names.get(k) === 'CrRendererMain');
  mains.sort((a, b) => total(b[1]) - total(a[1]));
  const main = mains[0]?.[1] ?? [];

  // Self times: an event's time less that of the events nested in it.
  const self = new Map<string, ThreadTime>();
  const sorted = [...main].sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0));
  const stack: { e: TraceEvent; childWall: number; childCpu: number }[] = [];
  const close = (until: number) => {
    while (stack.length > 0) {
      const top = stack[stack.length - 1]!;
      if (top.e.ts + (top.e.dur ?? 0) > until) break;
      stack.pop();
      const wall = (top.e.dur ?? 0) - top.childWall;
      const cpu = (top.e.tdur ?? 0) - top.childCpu;
      const was = self.get(top.e.name) ?? { wallMs: 0, cpuMs: 0, count: 0 };
      self.set(top.e.name, { wallMs: was.wallMs + wall / 1000, cpuMs: was.cpuMs + cpu / 1000, count: (was.count ?? 0) + 1 });
      const parent = stack[stack.length - 1];
      if (parent) {
        parent.childWall += top.e.dur ?? 0;
        parent.childCpu += top.e.tdur ?? 0;
      }
    }
  };
  for (const e of sorted) {
    close(e.ts);
    stack.push({ e, childWall: 0, childCpu: 0 });
  }
  close(Number.POSITIVE_INFINITY);

  const longTasks: string[] = [];
  {
    let end = -1;
    for (const e of sorted) {
      if (e.ts < end) continue;
      end = e.ts + (e.dur ?? 0);
      if ((e.dur ?? 0) < 30_000) continue;
      const inside = new Map<string, number>();
      for (const c of sorted) if (c !== e && c.ts >= e.ts && c.ts < end) inside.set(c.name, Math.max(inside.get(c.name) ?? 0, c.dur ?? 0));
      const top = [...inside.entries()].sort((a, b) => b[1] - a[1]).slice(0, 4).map(([n, d]) => `${n} ${(d / 1000).toFixed(1)}`);
      longTasks.push(`${((e.dur ?? 0) / 1000).toFixed(1)} ms wall, ${((e.tdur ?? 0) / 1000).toFixed(1)} ms CPU: ${top.join(', ')}`);
    }
  }

  // Busy time of a thread: its outermost events only.
  const busy = (list: TraceEvent[]): ThreadTime => {
    let end = -1;
    let wall = 0;
    let cpu = 0;
    for (const e of [...list].sort((a, b) => a.ts - b.ts)) {
      if (e.ts < end) continue;
      end = e.ts + (e.dur ?? 0);
      wall += e.dur ?? 0;
      cpu += e.tdur ?? 0;
    }
    return { wallMs: wall / 1000 / frames, cpuMs: cpu / 1000 / frames };
  };
  const threads = (match: (name: string) => boolean) => [...byThread.entries()].filter(([k]) => match(names.get(k) ?? '')).flatMap(([, list]) => list);
  const per = (t: ThreadTime): ThreadTime => ({ wallMs: t.wallMs / frames, cpuMs: t.cpuMs / frames, count: (t.count ?? 0) / frames });
  return {
    main: [...self.entries()].map(([n, t]) => [n, per(t)] as [string, ThreadTime]).sort((a, b) => b[1].cpuMs - a[1].cpuMs),
    mainBusy: busy(main),
    compositorBusy: busy(threads((n) => n === 'Compositor')),
    rasterBusy: busy(threads((n) => n.startsWith('CompositorTileWorker'))),
    gpuBusy: busy(threads((n) => n === 'CrGpuMain' || n === 'VizCompositorThread')),
    longTasks,
  };
}

export function describeCost(cost: FrameCost, top = 12): string {
  const t = (x: ThreadTime) => `${x.cpuMs.toFixed(2)} ms CPU / ${x.wallMs.toFixed(2)} ms wall`;
  const lines = [
    `main thread busy ${t(cost.mainBusy)}; compositor ${t(cost.compositorBusy)}; raster ${t(cost.rasterBusy)}; gpu/viz ${t(cost.gpuBusy)} (per frame)`,
    ...cost.main.slice(0, top).map(([name, x]) => `  ${name}: ${t(x)} (${(x.count ?? 0).toFixed(2)} a frame)`),
    `main-thread tasks over 30 ms: ${cost.longTasks.length === 0 ? 'none' : ''}`,
    ...cost.longTasks.map((line) => `  ${line}`),
  ];
  return lines.join('\n');
}

interface ProfileNode {
  id: number;
  callFrame: { functionName: string; url: string; lineNumber: number };
  hitCount?: number;
}

/** Runs `work` under the JavaScript sampling profiler; the functions with the most self time. */
export async function hotFunctions(page: Page, work: () => Promise<void>, top = 12): Promise<string> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  await work();
  const { profile } = (await cdp.send('Profiler.stop')) as { profile: { nodes: ProfileNode[]; samples: number[]; startTime: number; endTime: number } };
  await cdp.detach();
  const ms = (profile.endTime - profile.startTime) / 1000 / Math.max(1, profile.samples.length);
  const self = new Map<string, number>();
  for (const node of profile.nodes) {
    const f = node.callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop() ?? ''}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (node.hitCount ?? 0) * ms);
  }
  return [...self.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, top)
    .map(([k, v]) => `  ${v.toFixed(0)} ms ${k}`)
    .join('\n');
}

/**
 * Self time per event name on the page's main thread between consecutive `console.timeStamp`
 * marks: one line per mark (a keystroke, say), so a single slow one is seen with what it did,
 * garbage collection included, rather than folded into an average.
 */
export function costPerMark(events: TraceEvent[], top = 8): string {
  const names = new Map<string, string>();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args?.name ?? '');
  const marks = events
    .filter((e) => e.name === 'TimeStamp' && names.get(`${e.pid}:${e.tid}`) === 'CrRendererMain')
    .sort((a, b) => a.ts - b.ts);
  const thread = marks[0] ? `${marks[0].pid}:${marks[0].tid}` : '';
  const main = events.filter((e) => e.ph === 'X' && e.dur !== undefined && `${e.pid}:${e.tid}` === thread).sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0));
  const lines: string[] = [];
  for (let m = 0; m < marks.length; m++) {
    const from = marks[m]!.ts;
    const to = marks[m + 1]?.ts ?? Number.POSITIVE_INFINITY;
    const label = (marks[m]!.args as { data?: { message?: string } } | undefined)?.data?.message ?? `mark ${m}`;
    const inside = main.filter((e) => e.ts >= from && e.ts < to);
    const self = new Map<string, number>();
    const stack: { e: TraceEvent; child: number }[] = [];
    const close = (until: number) => {
      while (stack.length > 0) {
        const topOf = stack[stack.length - 1]!;
        if (topOf.e.ts + (topOf.e.dur ?? 0) > until) break;
        stack.pop();
        self.set(topOf.e.name, (self.get(topOf.e.name) ?? 0) + ((topOf.e.dur ?? 0) - topOf.child) / 1000);
        const parent = stack[stack.length - 1];
        if (parent) parent.child += topOf.e.dur ?? 0;
      }
    };
    for (const e of inside) {
      close(e.ts);
      stack.push({ e, child: 0 });
    }
    close(Number.POSITIVE_INFINITY);
    const parts = [...self.entries()].filter(([, ms]) => ms >= 0.1).sort((a, b) => b[1] - a[1]).slice(0, top);
    lines.push(`  ${label}: ${parts.map(([n, ms]) => `${n} ${ms.toFixed(1)}`).join(', ')}`);
  }
  return lines.join('\n');
}

// The page's one update state: when to look for a new version, the download, and the install.
// The host fetches, verifies and installs; this side decides when, and never while a call is up.

export type UpdatePhase = 'idle' | 'checking' | 'uptodate' | 'waiting' | 'downloading' | 'ready' | 'installing' | 'error';
export type UpdateChannel = 'stable' | 'beta';
export type UpdateErrorKind = 'verify' | 'network' | 'other';

export interface UpdateInfo {
  version: string;
  notes: string | null;
  pubDate: string | null;
  ready: boolean;
  required: boolean;
}

export interface UpdateSnapshot {
  phase: UpdatePhase;
  info: UpdateInfo | null;
  percent: number | null;
  dismissed: boolean;
  required: boolean;
  readyAt: number | null;
  blockedByCall: boolean;
  version: string | null;
  channel: UpdateChannel;
  supported: boolean;
  errorKind: UpdateErrorKind | null;
}

/** The host's updater as the page reaches it. */
export interface UpdaterBridge {
  available?(): Promise<boolean>;
  currentVersion(): Promise<string | null>;
  check(locale: string | null): Promise<UpdateInfo | null>;
  download(onProgress: (percent: number | null) => void): Promise<UpdateInfo | null>;
  install(): Promise<unknown>;
  channel(): Promise<UpdateChannel>;
  setChannel?(channel: UpdateChannel): Promise<unknown>;
  setCallBusy(busy: boolean): Promise<unknown>;
  takeAutomaticReceipt(): Promise<string | null>;
}

export interface UpdateClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const FIRST_CHECK_MS = 20_000;
export const CHECK_EVERY_MS = 21_600_000;
export const RETRY_DELAYS_MS = [60_000, 300_000, 900_000] as const;
export const STALE_AFTER_MS = 3_600_000;

const INITIAL: UpdateSnapshot = {
  phase: 'idle',
  info: null,
  percent: null,
  dismissed: false,
  required: false,
  readyAt: null,
  blockedByCall: false,
  version: null,
  channel: 'stable',
  supported: false,
  errorKind: null,
};

const errorText = (error: unknown): string => {
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') return (error as { message: string }).message;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
};

export function classifyUpdateError(error: unknown): UpdateErrorKind {
  const text = errorText(error);
  if (text.includes('verify-failed')) return 'verify';
  if (text.includes('network:')) return 'network';
  return 'other';
}

export function isStale(snapshot: UpdateSnapshot, now: number): boolean {
  return snapshot.phase === 'ready' && snapshot.readyAt !== null && now - snapshot.readyAt > STALE_AFTER_MS;
}

/** Release notes as list items: one a line, empty lines dropped. */
export function noteItems(notes: string | null): string[] {
  return (notes ?? '').split('\n').map((line) => line.trim()).filter((line) => line !== '');
}

const systemClock: UpdateClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => globalThis.setInterval(run, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

export class UpdateState {
  snapshot: UpdateSnapshot = INITIAL;
  private listeners = new Set<() => void>();
  private bridge: UpdaterBridge | null = null;
  private callBusy = false;
  private inFlight = false;
  private locale: string | null = null;
  private retryIndex = 0;
  private retryTimer: unknown = null;
  private firstTimer: unknown = null;
  private everyTimer: unknown = null;
  private attachment = 0;
  /** A channel the user chose outranks the host's answer that comes back later. */
  private channelChosen = false;

  constructor(private readonly clock: UpdateClock = systemClock) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<UpdateSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  setLocale(locale: string | null): void {
    this.locale = locale;
  }

  /** Attaches the host's updater (or detaches with null): reads its facts and starts the schedule. */
  attach(bridge: UpdaterBridge | null): void {
    if (bridge === this.bridge) return;
    this.detachTimers();
    this.bridge = bridge;
    const attachment = ++this.attachment;
    if (!bridge) return;
    void this.readFacts(bridge, attachment);
    this.firstTimer = this.clock.setTimeout(() => void this.check(false), FIRST_CHECK_MS);
    this.everyTimer = this.clock.setInterval(() => void this.check(false), CHECK_EVERY_MS);
    void bridge.setCallBusy(this.callBusy).catch(() => undefined);
  }

  private detachTimers(): void {
    if (this.firstTimer !== null) this.clock.clearTimeout(this.firstTimer);
    if (this.everyTimer !== null) this.clock.clearInterval(this.everyTimer);
    if (this.retryTimer !== null) this.clock.clearTimeout(this.retryTimer);
    this.firstTimer = this.everyTimer = this.retryTimer = null;
  }

  private async readFacts(bridge: UpdaterBridge, attachment: number): Promise<void> {
    let available: boolean;
    try {
      available = bridge.available ? await bridge.available() : true;
    } catch {
      available = false;
    }
    if (!available || attachment !== this.attachment) return;
    const version = await bridge.currentVersion().catch(() => null);
    const channel = await bridge.channel().catch((): UpdateChannel => 'stable');
    if (attachment !== this.attachment) return;
    this.set({ supported: true, version, channel: this.channelChosen ? this.snapshot.channel : channel === 'beta' ? 'beta' : 'stable' });
  }

  /** The shell's call flag: while set, nothing is downloaded or installed. */
  setCallBusy(busy: boolean): void {
    const was = this.callBusy;
    this.callBusy = busy;
    if (!this.bridge) return;
    void this.bridge.setCallBusy(busy).catch(() => undefined);
    if (was && !busy && this.snapshot.phase === 'waiting') void this.check(false);
  }

  async check(manual: boolean): Promise<void> {
    const bridge = this.bridge;
    if (!bridge || this.inFlight) return;
    const { phase } = this.snapshot;
    if (phase === 'ready' || phase === 'installing') {
      if (!manual) this.set({ dismissed: false });
      return;
    }
    this.inFlight = true;
    this.set({ phase: 'checking', blockedByCall: false });
    try {
      const found = await bridge.check(this.locale);
      if (!found) {
        this.set({ phase: manual ? 'uptodate' : 'idle', info: null });
        return;
      }
      if (found.ready) {
        this.set({ phase: 'ready', info: found, dismissed: false, required: found.required, readyAt: this.snapshot.readyAt ?? this.clock.now() });
        return;
      }
      if (this.callBusy) {
        this.set({ phase: 'waiting', info: found, required: found.required });
        return;
      }
      this.set({ phase: 'downloading', info: found, percent: 0 });
      const done = await bridge.download((percent) => this.set({ percent }));
      this.retryIndex = 0;
      this.set({
        phase: 'ready',
        info: { ...found, ...(done ?? {}), ready: true },
        percent: 100,
        dismissed: false,
        errorKind: null,
        required: found.required,
        readyAt: this.clock.now(),
      });
    } catch (error) {
      if (errorText(error).includes('call-in-progress')) {
        this.set({ phase: 'waiting' });
        return;
      }
      const errorKind = classifyUpdateError(error);
      this.set({ phase: manual ? 'error' : 'idle', errorKind });
      if (errorKind === 'network' && this.retryIndex < RETRY_DELAYS_MS.length) {
        if (this.retryTimer !== null) this.clock.clearTimeout(this.retryTimer);
        const delay = RETRY_DELAYS_MS[this.retryIndex] as number;
        this.retryIndex += 1;
        this.retryTimer = this.clock.setTimeout(() => {
          this.retryTimer = null;
          void this.check(false);
        }, delay);
      }
    } finally {
      this.inFlight = false;
    }
  }

  async install(): Promise<'ok' | 'busy' | 'error'> {
    const bridge = this.bridge;
    if (!bridge || this.snapshot.phase !== 'ready') return 'error';
    if (this.callBusy) {
      this.set({ blockedByCall: true });
      return 'busy';
    }
    this.set({ phase: 'installing' });
    try {
      await bridge.install();
      return 'ok';
    } catch (error) {
      const busy = errorText(error).includes('call-in-progress');
      this.set({ phase: 'ready', blockedByCall: busy });
      return busy ? 'busy' : 'error';
    }
  }

  dismiss(): void {
    if (!this.snapshot.required) this.set({ dismissed: true });
  }

  async changeChannel(channel: UpdateChannel): Promise<void> {
    const bridge = this.bridge;
    if (!bridge?.setChannel) return;
    try {
      await bridge.setChannel(channel);
    } catch {
      return;
    }
    this.channelChosen = true;
    this.set({ phase: 'idle', info: null, dismissed: false, channel });
    await this.check(true);
  }
}

/** The one update state of the page. */
export const updates = new UpdateState();

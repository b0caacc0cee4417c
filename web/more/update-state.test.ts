import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { classifyUpdateError, isStale, noteItems, UpdateState, type UpdateInfo, type UpdaterBridge } from './update-state';

const info = (over: Partial<UpdateInfo> = {}): UpdateInfo => ({ version: '0.3.0', notes: 'Faster\n\nFixes', pubDate: null, ready: false, required: false, ...over });

/** A host updater whose answers each test scripts. */
function fakeBridge(over: Partial<UpdaterBridge> = {}) {
  const bridge = {
    available: vi.fn(async () => true),
    currentVersion: vi.fn(async () => '0.2.57'),
    check: vi.fn(async (_locale: string | null): Promise<UpdateInfo | null> => null),
    download: vi.fn(async (onProgress: (p: number | null) => void): Promise<UpdateInfo | null> => {
      onProgress(40);
      return info({ ready: true });
    }),
    install: vi.fn(async () => null),
    channel: vi.fn(async () => 'stable' as const),
    setChannel: vi.fn(async (_channel: string) => null),
    setCallBusy: vi.fn(async (_busy: boolean) => null),
    takeAutomaticReceipt: vi.fn(async () => null),
  };
  return Object.assign(bridge, over) as typeof bridge;
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => vi.useRealTimers());

describe('update schedule', () => {
  it('reads the facts, checks 20 s after attaching, then every 6 hours', async () => {
    const state = new UpdateState();
    const bridge = fakeBridge();
    state.setLocale('pt-BR');
    state.attach(bridge);
    await settle();
    expect(state.snapshot).toMatchObject({ supported: true, version: '0.2.57', channel: 'stable', phase: 'idle' });
    await vi.advanceTimersByTimeAsync(19_999);
    expect(bridge.check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.check).toHaveBeenCalledWith('pt-BR');
    expect(state.snapshot.phase).toBe('idle');
    await vi.advanceTimersByTimeAsync(21_600_000 - 20_000);
    expect(bridge.check).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(bridge.check).toHaveBeenCalledTimes(3);
    state.attach(null);
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(bridge.check).toHaveBeenCalledTimes(3);
  });

  it('a host without an updater draws nothing; failures of the facts fall back', async () => {
    const state = new UpdateState();
    state.attach(fakeBridge({ available: vi.fn(async () => false) }));
    await settle();
    expect(state.snapshot.supported).toBe(false);
    const other = new UpdateState();
    other.attach(fakeBridge({ currentVersion: vi.fn(async () => Promise.reject(new Error('x'))), channel: vi.fn(async () => Promise.reject(new Error('x'))) }));
    await settle();
    expect(other.snapshot).toMatchObject({ supported: true, version: null, channel: 'stable' });
  });
});

describe('check', () => {
  it.each([
    ['manual, nothing new', true, null, { phase: 'uptodate', info: null }],
    ['automatic, nothing new', false, null, { phase: 'idle', info: null }],
    ['already downloaded', false, info({ ready: true, required: true }), { phase: 'ready', required: true, readyAt: 1_700_000_000_000, dismissed: false }],
    ['downloads and is ready', true, info(), { phase: 'ready', percent: 100, readyAt: 1_700_000_000_000, errorKind: null, info: info({ ready: true }) }],
  ] as const)('%s', async (_name, manual, found, expected) => {
    const state = new UpdateState();
    state.attach(fakeBridge({ check: vi.fn(async () => found) }));
    await state.check(manual);
    expect(state.snapshot).toMatchObject(expected);
  });

  it('progress reports move the percent; a second check while one runs is ignored', async () => {
    let finish: (value: UpdateInfo) => void = () => undefined;
    let report: (p: number | null) => void = () => undefined;
    const bridge = fakeBridge({
      check: vi.fn(async () => info()),
      download: vi.fn((onProgress: (p: number | null) => void) => {
        report = onProgress;
        return new Promise<UpdateInfo>((ok) => (finish = ok));
      }),
    });
    const state = new UpdateState();
    state.attach(bridge);
    const first = state.check(true);
    await settle();
    expect(state.snapshot).toMatchObject({ phase: 'downloading', percent: 0 });
    report(55);
    expect(state.snapshot.percent).toBe(55);
    report(null);
    expect(state.snapshot.percent).toBeNull();
    await state.check(true);
    expect(bridge.check).toHaveBeenCalledTimes(1);
    finish(info({ ready: true }));
    await first;
    expect(state.snapshot.phase).toBe('ready');
  });

  it('a call holds the download until it ends, and the host hears the flag', async () => {
    const bridge = fakeBridge({ check: vi.fn(async () => info()) });
    const state = new UpdateState();
    state.attach(bridge);
    state.setCallBusy(true);
    await state.check(false);
    expect(state.snapshot).toMatchObject({ phase: 'waiting', info: info() });
    expect(bridge.download).not.toHaveBeenCalled();
    state.setCallBusy(false);
    await settle();
    expect(bridge.setCallBusy.mock.calls.map((c) => c[0])).toEqual([false, true, false]);
    expect(bridge.download).toHaveBeenCalledTimes(1);
    expect(state.snapshot.phase).toBe('ready');
  });

  it('a refusal for a call in progress waits instead of failing', async () => {
    const state = new UpdateState();
    state.attach(fakeBridge({ check: vi.fn(async () => info()), download: vi.fn(async () => Promise.reject('call-in-progress')) }));
    await state.check(true);
    expect(state.snapshot).toMatchObject({ phase: 'waiting', errorKind: null });
  });

  it('network failures retry after 1, 5 and 15 minutes, then stop; automatic ones fail quietly', async () => {
    const check = vi.fn(async (): Promise<UpdateInfo | null> => Promise.reject(new Error('network: connection reset')));
    const state = new UpdateState();
    state.attach(fakeBridge({ check }));
    for (const [wait, calls] of [[20_000, 1], [59_999, 1], [1, 2], [299_999, 2], [1, 3], [899_999, 3], [1, 4], [3_600_000, 4]] as const) {
      await vi.advanceTimersByTimeAsync(wait);
      expect(check).toHaveBeenCalledTimes(calls);
    }
    expect(state.snapshot).toMatchObject({ phase: 'idle', errorKind: 'network' });
    await state.check(true);
    expect(state.snapshot).toMatchObject({ phase: 'error', errorKind: 'network' });
  });

  it('a verify failure is reported and never retried', async () => {
    const check = vi.fn(async (): Promise<UpdateInfo | null> => Promise.reject({ message: 'verify-failed: bad signature' }));
    const state = new UpdateState();
    state.attach(fakeBridge({ check }));
    await state.check(true);
    expect(state.snapshot).toMatchObject({ phase: 'error', errorKind: 'verify' });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(check).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(check).toHaveBeenCalledTimes(2);
  });
});

describe('install, dismiss and channel', () => {
  async function ready(over: Partial<UpdaterBridge> = {}, found = info({ ready: true })) {
    const bridge = fakeBridge({ check: vi.fn(async () => found), ...over });
    const state = new UpdateState();
    state.attach(bridge);
    await state.check(false);
    return { state, bridge };
  }

  it.each([
    ['nothing ready', false, null, 'error', 'idle', false],
    ['during a call', true, null, 'busy', 'ready', true],
    ['installs', false, null, 'ok', 'installing', false],
    ['the host refuses for a call', false, 'call-in-progress', 'busy', 'ready', true],
    ['the host fails', false, 'disk full', 'error', 'ready', false],
  ] as const)('%s', async (name, busy, failure, answer, phase, blocked) => {
    const { state, bridge } = await ready({ install: vi.fn(async () => (failure ? Promise.reject(failure) : null)) }, name === 'nothing ready' ? (null as unknown as UpdateInfo) : info({ ready: true }));
    state.setCallBusy(busy);
    expect(await state.install()).toBe(answer);
    expect(state.snapshot).toMatchObject({ phase, blockedByCall: blocked });
    expect(bridge.install).toHaveBeenCalledTimes(answer === 'busy' && busy ? 0 : name === 'nothing ready' ? 0 : 1);
  });

  it('Later holds until the next automatic check; a required update cannot be put off', async () => {
    const { state } = await ready();
    state.dismiss();
    expect(state.snapshot.dismissed).toBe(true);
    await state.check(true);
    expect(state.snapshot.dismissed).toBe(true);
    await state.check(false);
    expect(state.snapshot.dismissed).toBe(false);
    const required = await ready({}, info({ ready: true, required: true }));
    required.state.dismiss();
    expect(required.state.snapshot.dismissed).toBe(false);
  });

  it('stale after an hour', async () => {
    const { state } = await ready();
    expect(isStale(state.snapshot, Date.now() + 3_600_000)).toBe(false);
    expect(isStale(state.snapshot, Date.now() + 3_600_001)).toBe(true);
  });

  it('a channel change clears a ready update and checks at once; a refusal changes nothing', async () => {
    const { state, bridge } = await ready();
    bridge.check.mockResolvedValue(null);
    await state.changeChannel('beta');
    expect(bridge.setChannel).toHaveBeenCalledWith('beta');
    expect(state.snapshot).toMatchObject({ channel: 'beta', phase: 'uptodate', info: null });
    bridge.setChannel.mockRejectedValue('no');
    await state.changeChannel('stable');
    expect(state.snapshot.channel).toBe('beta');
  });
});

describe('error classes and notes', () => {
  it.each([
    [new Error('verify-failed: digest'), 'verify'],
    ['network: timeout', 'network'],
    [{ message: 'network: reset' }, 'network'],
    [{ code: 'verify-failed' }, 'verify'],
    ['disk full', 'other'],
  ] as const)('%j -> %s', (error, kind) => expect(classifyUpdateError(error)).toBe(kind));

  it('notes are split at line feeds with empty lines dropped', () => {
    expect(noteItems('One\n\n  Two \n')).toEqual(['One', 'Two']);
    expect(noteItems(null)).toEqual([]);
  });
});

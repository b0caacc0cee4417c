import { readFileSync } from 'node:fs';
import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';
import type { HostBatchMessage, HostCall, HostInvokeMessage, VynHostBridge } from './host-bridge-contract';

const shimSource = readFileSync(new URL('./host-bridge-shim.js', import.meta.url), 'utf8');

interface ShimWindow {
  __VYN_HOST__?: VynHostBridge | { label: string };
  __vynHostEmit?: (name: string, payload: unknown) => void;
  __vynHostForget?: () => void;
  webkit?: { messageHandlers: { vyn?: { postMessage(msg: HostInvokeMessage | HostBatchMessage): unknown } } };
  performance?: { now(): number };
  console: Console;
}

function loadShim(reply: (msg: HostInvokeMessage | HostBatchMessage) => unknown, label: unknown = 'main', clock = { ms: 0 }) {
  const posted: (HostInvokeMessage | HostBatchMessage)[] = [];
  const win: ShimWindow = {
    performance: { now: () => clock.ms },
    __VYN_HOST__: { label: label as string },
    webkit: {
      messageHandlers: {
        vyn: {
          postMessage(msg) {
            posted.push(JSON.parse(JSON.stringify(msg)) as HostInvokeMessage | HostBatchMessage);
            return reply(msg);
          },
        },
      },
    },
    console: { ...console, error: () => {} },
  };
  (win as unknown as { window: ShimWindow }).window = win;
  runInNewContext(shimSource, win);
  return { win, bridge: win.__VYN_HOST__ as VynHostBridge, posted };
}

describe('host bridge shim', () => {
  it.each([
    ['value', { ok: true, value: { platform: 'linux' } }, { resolves: { platform: 'linux' } }],
    ['value as JSON text', JSON.stringify({ ok: true, value: 3 }), { resolves: 3 }],
    ['no value', { ok: true }, { resolves: null }],
    ['error text unchanged', { ok: false, error: '486 Busy Here' }, { rejects: '486 Busy Here' }],
    [
      'audio error JSON unchanged',
      { ok: false, error: '{"code":"stream_failed","detail":"x"}' },
      { rejects: '{"code":"stream_failed","detail":"x"}' },
    ],
    ['malformed reply', 'not json', { rejects: 'The desktop host sent a malformed reply' }],
    ['reply without ok', { value: 1 }, { rejects: 'The desktop host sent a malformed reply' }],
  ])('invoke reply: %s', async (_name, reply, expected) => {
    const { bridge } = loadShim(() => Promise.resolve(reply));
    const result = bridge.invoke('desktop_info');
    if ('resolves' in expected) await expect(result).resolves.toEqual(expected.resolves);
    else await expect(result).rejects.toEqual(expected.rejects);
  });

  it('posts id, name and args without undefined keys, with fresh ids', async () => {
    const { bridge, posted } = loadShim(() => Promise.resolve({ ok: true, value: null }));
    await bridge.invoke('softphone_reject', { callId: 'c1', status: 486, reason: undefined });
    await bridge.invoke('desktop_info');
    expect(posted).toEqual([
      { id: 1, name: 'softphone_reject', args: { callId: 'c1', status: 486 } },
      { id: 2, name: 'desktop_info', args: {} },
    ]);
  });

  it('invokeAll posts one message and settles each command from its own reply', async () => {
    const { bridge, posted } = loadShim(() =>
      Promise.resolve(JSON.stringify([{ ok: true, value: '' }, { ok: false, error: 'No such call' }, { ok: true }])),
    );
    const [poll, ids, list] = bridge.invokeAll!([
      { name: 'softphone_poll_inbound', args: { timeoutMs: 60, extra: undefined } as { timeoutMs: number } },
      { name: 'softphone_incoming_ids' },
      { name: 'softphone_call_control' },
    ]);
    await expect(poll).resolves.toBe('');
    await expect(ids).rejects.toBe('No such call');
    await expect(list).resolves.toBeNull();
    expect(posted).toEqual([
      {
        id: 1,
        batch: [
          { name: 'softphone_poll_inbound', args: { timeoutMs: 60 } },
          { name: 'softphone_incoming_ids', args: {} },
          { name: 'softphone_call_control', args: {} },
        ],
      },
    ]);
  });

  it.each([
    ['a reply that is not a list', () => Promise.resolve({ ok: true, value: [] }), 'The desktop host sent a malformed reply'],
    ['one reply too few', () => Promise.resolve([{ ok: true }]), 'The desktop host sent a malformed reply'],
    ['a host that fails the message', () => Promise.reject('gone'), 'gone'],
  ])('invokeAll rejects every command on %s', async (_name, reply, error) => {
    const { bridge } = loadShim(reply);
    const results = bridge.invokeAll!([{ name: 'softphone_incoming_ids' }, { name: 'softphone_call_control' }]);
    for (const result of results) await expect(result).rejects.toBe(error);
  });

  it('keeps the label and refuses to be replaced', () => {
    const { win, bridge } = loadShim(() => null, 'toast');
    expect(bridge.label).toBe('toast');
    expect(() => {
      'use strict';
      win.__VYN_HOST__ = { label: 'main' };
    }).toThrow();
  });

  it('a label that is not text reads as empty', () => {
    expect(loadShim(() => null, 7).bridge.label).toBe('');
  });

  it('rejects when the host handler is missing', async () => {
    const { win } = loadShim(() => null);
    const bare: ShimWindow = { __VYN_HOST__: { label: 'main' }, console };
    (bare as unknown as { window: ShimWindow }).window = bare;
    runInNewContext(shimSource, bare);
    await expect((bare.__VYN_HOST__ as VynHostBridge).invoke('desktop_info')).rejects.toBe(
      'The desktop host bridge is not available',
    );
    expect(win.__vynHostEmit).toBeTypeOf('function');
  });

  it('delivers events to listeners until removed, despite a throwing neighbour', () => {
    const { win, bridge } = loadShim(() => null);
    const got: unknown[] = [];
    bridge.listen('softphone://shortcut', () => {
      throw new Error('faulty listener');
    });
    const remove = bridge.listen('softphone://shortcut', (p) => got.push(p));
    bridge.listen('softphone://other', (p) => got.push(['other', p]));
    win.__vynHostEmit?.('softphone://shortcut', { action: 'mute' });
    remove();
    win.__vynHostEmit?.('softphone://shortcut', { action: 'hold' });
    expect(got).toEqual([{ action: 'mute' }]);
  });

  it('a listener removing itself does not skip the next one', () => {
    const { win, bridge } = loadShim(() => null);
    const got: string[] = [];
    const first = bridge.listen('e', () => {
      got.push('a');
      first();
    });
    bridge.listen('e', () => got.push('b'));
    win.__vynHostEmit?.('e', null);
    win.__vynHostEmit?.('e', null);
    expect(got).toEqual(['a', 'b', 'b']);
  });
});

describe('host bridge shim: settled inbound cycle', () => {
  const CYCLE: HostCall[] = [{ name: 'softphone_poll_inbound', args: { timeoutMs: 200 } }, { name: 'softphone_incoming_ids' }, { name: 'softphone_call_control' }];
  const ANSWERS = [{ ok: true, value: '' }, { ok: true, value: '[]' }, { ok: true, value: '[]' }];

  // A host that marks each cycle settled unless told not to, and answers other commands
  // when the test lets them go.
  function settlingHost(mark = true) {
    const waiting: (() => void)[] = [];
    const shim = loadShim((msg) => {
      if ('batch' in msg) return Promise.resolve(mark ? { settled: true, batch: ANSWERS } : ANSWERS);
      return new Promise((resolve) => waiting.push(() => resolve({ ok: true, value: null })));
    });
    const cycle = () => Promise.all(shim.bridge.invokeAll!(CYCLE));
    const release = () => waiting.splice(0).forEach((go) => go());
    return { ...shim, cycle, release };
  }

  it('answers later cycles and their single reads itself once the host settled them', async () => {
    const { bridge, posted, cycle } = settlingHost();
    await expect(cycle()).resolves.toEqual(['', '[]', '[]']);
    await expect(cycle()).resolves.toEqual(['', '[]', '[]']);
    await expect(bridge.invoke('softphone_call_control')).resolves.toBe('[]');
    expect(posted).toHaveLength(1);
  });

  it.each([
    ['the host did not settle them', false, () => {}],
    ['the host said to forget them', true, (s: ReturnType<typeof settlingHost>) => s.win.__vynHostForget?.()],
  ])('asks the host again when %s', async (_name, mark, between) => {
    const shim = settlingHost(mark);
    await shim.cycle();
    between(shim);
    await shim.cycle();
    expect(shim.posted).toHaveLength(2);
  });

  it('a command of its own drops the settled answers, and a mark sent before it is not kept', async () => {
    const shim = settlingHost();
    await shim.cycle();
    const command = shim.bridge.invoke('softphone_dial', { target: '201' });
    // The host marked this cycle before it saw the dial: the mark must not count.
    await shim.cycle();
    shim.release();
    await command;
    await shim.cycle();
    await shim.cycle();
    expect(shim.posted.map((m) => ('batch' in m ? 'cycle' : m.name))).toEqual([
      'cycle',
      'softphone_dial',
      'cycle',
      'cycle',
    ]);
  });

  it('a registration status read the host does not settle leaves the settled answers standing and is asked', async () => {
    const { bridge, posted, cycle } = settlingHost();
    await cycle();
    const status = bridge.invoke('softphone_registration_status');
    await cycle();
    expect(posted.map((m) => ('batch' in m ? 'cycle' : m.name))).toEqual(['cycle', 'softphone_registration_status']);
    void status;
  });

  it('keeps nothing from a settled reply that holds an error', async () => {
    const { bridge, posted } = loadShim(() =>
      Promise.resolve({ settled: true, batch: [ANSWERS[0], { ok: false, error: 'not registered' }, ANSWERS[2]] }),
    );
    await Promise.allSettled(bridge.invokeAll!(CYCLE));
    await Promise.allSettled(bridge.invokeAll!(CYCLE));
    expect(posted).toHaveLength(2);
  });
});

describe('host bridge shim: held registration status', () => {
  const STATUS = { state: 'registered', stale: false, hasLiveUa: true, consecutiveFailures: 0, secsUntilRefresh: 20 };
  const CYCLE: HostCall[] = [{ name: 'softphone_poll_inbound', args: { timeoutMs: 200 } }, { name: 'softphone_incoming_ids' }, { name: 'softphone_call_control' }];

  // A host that settles each status read for `holdMs`, with its refresh 20.25 s away.
  // With `late`, each read's reply waits for `answer`.
  function holdingHost(holdMs: number | null, late = false) {
    const clock = { ms: 1000 };
    const waiting: (() => void)[] = [];
    const replies: (() => void)[] = [];
    const reply = (value: unknown) => (late ? new Promise((resolve) => replies.push(() => resolve(value))) : Promise.resolve(value));
    const shim = loadShim(
      (msg) => {
        if ('batch' in msg) return reply({ settled: true, batch: CYCLE.map(() => ({ ok: true, value: '[]' })) });
        if (msg.name === 'softphone_registration_status') {
          return reply({ settled: true, reply: { ok: true, value: STATUS }, holdMs, countdowns: { secsUntilRefresh: 20250 } });
        }
        return new Promise((resolve) => waiting.push(() => resolve({ ok: true, value: null })));
      },
      'main',
      clock,
    );
    const status = () => shim.bridge.invoke('softphone_registration_status') as Promise<typeof STATUS>;
    const asked = () => shim.posted.filter((m) => !('batch' in m) && m.name === 'softphone_registration_status').length;
    const release = () => waiting.splice(0).forEach((go) => go());
    const answer = () => replies.splice(0).forEach((go) => go());
    return { ...shim, clock, status, asked, release, answer };
  }

  it('answers later reads itself with the refresh counted down, until the hold runs out', async () => {
    const host = holdingHost(5000);
    await expect(host.status()).resolves.toEqual(STATUS);
    const seen: [number, number][] = [];
    for (const later of [999, 1000, 2300, 4999]) {
      host.clock.ms = 1000 + later;
      seen.push([later, (await host.status()).secsUntilRefresh]);
    }
    expect(seen).toEqual([
      [999, 19],
      [1000, 19],
      [2300, 17],
      [4999, 15],
    ]);
    expect(host.asked()).toBe(1);
    host.clock.ms = 6000;
    await expect(host.status()).resolves.toEqual(STATUS);
    expect(host.asked()).toBe(2);
  });

  it('without a hold keeps the read until told, its countdown stopping at 0', async () => {
    const host = holdingHost(null);
    await host.status();
    host.clock.ms += 60_000;
    await expect(host.status()).resolves.toEqual({ ...STATUS, secsUntilRefresh: 0 });
    expect(host.asked()).toBe(1);
    host.win.__vynHostForget?.();
    await host.status();
    expect(host.asked()).toBe(2);
  });

  it.each([
    ['a status read', (host: ReturnType<typeof holdingHost>) => host.status(), (host: ReturnType<typeof holdingHost>) => host.asked()],
    ['a cycle', (host: ReturnType<typeof holdingHost>) => Promise.all(host.bridge.invokeAll!(CYCLE)), (host: ReturnType<typeof holdingHost>) => host.posted.filter((m) => 'batch' in m).length],
  ])('drops %s whose settled reply comes after the host said to forget', async (_name, read, asked) => {
    const host = holdingHost(null, true);
    const first = read(host);
    // The host read the status, saw it change and told the page before posting its reply.
    host.win.__vynHostForget?.();
    host.answer();
    await first;
    const second = read(host);
    expect(asked(host)).toBe(2);
    // A read sent after the forget is kept again.
    host.answer();
    await second;
    await read(host);
    expect(asked(host)).toBe(2);
  });

  it('keeps the cycle and the status side by side, and neither after a command of its own', async () => {
    const host = holdingHost(null);
    await Promise.all(host.bridge.invokeAll!(CYCLE));
    await host.status();
    await Promise.all(host.bridge.invokeAll!(CYCLE));
    await host.status();
    expect(host.posted).toHaveLength(2);

    const dial = host.bridge.invoke('softphone_dial', { target: '201' });
    // Read while the dial is under way: the host's mark cannot count it yet.
    await host.status();
    host.release();
    await dial;
    await host.status();
    await host.status();
    expect(host.asked()).toBe(3);
  });
});

describe('host bridge shim version', () => {
  it('carries the host version, empty when absent', () => {
    const win = { __VYN_HOST__: { label: 'main', version: '1.2.3' }, console } as unknown as { __VYN_HOST__: VynHostBridge; window?: unknown };
    win.window = win;
    runInNewContext(shimSource, win);
    expect(win.__VYN_HOST__.version).toBe('1.2.3');
    expect(loadShim(() => null).bridge.version).toBe('');
  });
});

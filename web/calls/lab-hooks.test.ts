import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSoftphoneBridge } from '../app/softphone-bridge';
import { LAB_DATA_EVENT } from '../people/recents-store';
import { FakeEngine } from '../tests/host/fake-engine';
import { installMemoryStorage } from '../tests/support/memory-storage';
import { CallController } from './call-controller';
import { installLabHooks } from './lab-hooks';

type Lab = {
  __tovraSoftphonePresentIncoming?: (remote: string, name?: string | null) => Promise<void>;
  __tovraSoftphoneCancelIncoming?: () => Promise<void>;
  __tovraSoftphoneAgeCall?: (seconds: number) => void;
};

let engine: FakeEngine;
let c: CallController;
let sent: { name: string; args: Record<string, unknown> }[];
let win: EventTarget & Lab;

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
  installMemoryStorage();
  engine = new FakeEngine();
  engine.directory = [{ displayName: 'Bea Lima', number: '201', department: 'Sales' }];
  sent = [];
  c = new CallController(
    createSoftphoneBridge((name, ...args) => {
      sent.push({ name, args: args[0] ?? {} });
      return engine.invoke(name, ...args);
    }),
    { now: () => Date.now(), setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>), provisioning: () => ({ realm: 'acme' }) },
  );
  win = new EventTarget() as EventTarget & Lab;
});
afterEach(() => {
  c.dispose();
  vi.useRealTimers();
});

describe('automation entry points', () => {
  it('present tells the host, looks the caller up and shows the ringing leg; cancel records it missed; removal takes them away', async () => {
    const remove = installLabHooks(win as unknown as Window, c);
    await win.__tovraSoftphonePresentIncoming?.('201');
    const id = `in-${(1_700_000_000_000).toString(36)}`;
    expect(sent.slice(0, 2).map((s) => [s.name, s.args])).toEqual([
      ['softphone_note_inbound', { callId: id, remote: '201' }],
      ['softphone_desktop_notify_incoming', { callId: id, remote: '201', displayName: null }],
    ]);
    expect(c.incoming).toMatchObject({ id, displayName: 'Bea Lima', department: 'Sales', phase: 'incoming' });
    await win.__tovraSoftphoneCancelIncoming?.();
    expect(c.state.legs).toEqual([]);
    expect(engine.history.map((e) => [e.id, e.outcome])).toEqual([[`${id}-missed`, 'missed']]);
    remove();
    expect(win.__tovraSoftphonePresentIncoming).toBeUndefined();
  });

  it('age moves every answered leg back; the lab data event reloads the history', async () => {
    installLabHooks(win as unknown as Window, c);
    await c.dial('300');
    win.__tovraSoftphoneAgeCall?.(90);
    expect(c.current?.answeredAt).toBe(Date.now() - 90_000);
    engine.history = [{ id: 'x', outcome: 'completed' }];
    win.dispatchEvent(new Event(LAB_DATA_EVENT));
    await vi.advanceTimersByTimeAsync(0);
    expect(c.state.history).toHaveLength(1);
  });
});

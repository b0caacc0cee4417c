import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostInvoke } from '../app/host-bridge-contract';
import { createSoftphoneBridge } from '../app/softphone-bridge';
import { FakeEngine } from '../tests/host/fake-engine';
import { installMemoryStorage } from '../tests/support/memory-storage';
import { ReminderStore } from '../people/reminders';
import { CallController } from './call-controller';
import { hostEntries, mergeHistory } from '../people/history-entry';
import { REMINDERS_KEY } from '../app/storage-keys';

let engine: FakeEngine;
let c: CallController;
let sent: { name: string; args: Record<string, unknown>; at: number }[];

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
  installMemoryStorage();
  engine = new FakeEngine();
  sent = [];
  const invoke: HostInvoke = (name, ...args) => {
    sent.push({ name, args: args[0] ?? {}, at: Date.now() });
    return engine.invoke(name, ...args);
  };
  c = new CallController(createSoftphoneBridge(invoke), {
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    provisioning: () => ({ realm: 'acme' }),
    reminders: new ReminderStore(),
  });
});
afterEach(() => {
  c.dispose();
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const named = (name: string) => sent.filter((s) => s.name === name).map((s) => s.args);
const outcomes = () => engine.history.map((e) => e.outcome);

describe('outgoing calls', () => {
  it('a dial becomes the active current leg; hanging up records it completed with its duration', async () => {
    engine.directory = [{ id: 'u1', displayName: 'Bea Lima', number: '201', extension: '201' }];
    c.setSession({ registered: true, keepClock: false });
    const dialled = c.dial(' 201 ');
    await settle();
    await dialled;
    await vi.advanceTimersByTimeAsync(400);
    expect(c.current?.sipCallId).toBe('call-1@sip.test');
    expect(c.current).toMatchObject({ id: 'call-1', phase: 'active', displayName: 'Bea Lima', direction: 'outbound' });
    expect(named('softphone_dial')[0]).toMatchObject({ target: '201', pendingId: "pending-1700000000000" });
    expect(named('softphone_search_directory')[0]?.requestJson).toBe(JSON.stringify({ query: '201', tenantId: 'acme', limit: 5, dialableOnly: true }));
    await vi.advanceTimersByTimeAsync(65_000);
    await c.hangup('call-1');
    expect(c.state.legs).toEqual([]);
    expect(engine.history[0]).toMatchObject({ id: 'call-1-completed', remote: '201', outcome: 'completed', direction: 'outbound', sipCallId: 'call-1@sip.test' });
    expect(engine.history[0]?.durationSecs).toBeGreaterThanOrEqual(65);
    expect(c.state.history).toHaveLength(1);
  });

  // A failure after the INVITE went out is recorded by the host too (its word from the
  // status): the list still shows the attempt once, with our word.
  it.each([
    ['INVITE failed: 486 Busy Here', 'busy', 'busy', 'busy'],
    ['INVITE failed: 480 Temporarily Unavailable', 'noanswer', 'failed', undefined],
    ['INVITE timed out while ringing: nobody answered', 'noanswer', 'failed', 'failed'],
    ['INVITE failed: 404 Not Found', 'unavailable', 'failed', 'failed'],
    ['INVITE failed: 603 Decline', 'failed', 'failed', 'rejected'],
    [JSON.stringify({ code: 'audio_stream_start_failed', detail: 'device busy' }), 'busy', 'busy', undefined],
  ])('a dial failing with %s ends %s and is recorded %s once', async (error, end, outcome, hostRecords) => {
    engine.dialOutcomes = [{ error, hostRecords }];
    await c.dial('sip:301@pbx.test', 'Caio');
    expect(c.state.legs).toEqual([]);
    expect(c.state.notice).toMatchObject({ kind: 'callFailed', target: 'sip:301@pbx.test', name: 'Caio', end });
    expect(engine.history[0]).toMatchObject({ remote: '301', durationSecs: 0, outcome });
    expect(mergeHistory([], hostEntries({ entries: c.state.history }) ?? []).map((e) => e.outcome)).toEqual([outcome]);
  });

  it('two failed dials to one number in a row stay two rows', async () => {
    engine.dialOutcomes = [{ error: 'INVITE failed: 486 Busy Here', hostRecords: 'busy' }];
    await c.dial('301');
    await c.dial('301');
    expect(engine.history).toHaveLength(4);
    expect(mergeHistory([], hostEntries({ entries: c.state.history }) ?? []).map((e) => e.outcome)).toEqual(['busy', 'busy']);
  });

  it('a dial refused for the microphone sets the block and records a failure without a notice', async () => {
    engine.dialOutcomes = [{ error: JSON.stringify({ code: 'microphone_permission_denied', detail: 'denied' }) }];
    await c.dial('201');
    expect(c.state.micBlock).toEqual({ action: 'dial', target: '201', name: null });
    expect(c.state.notice).toBeNull();
    expect(outcomes()).toEqual(['failed']);
  });

  it('hanging up while dialling records cancelled at once and the cancelled dial adds nothing', async () => {
    engine.dialOutcomes = ['hold'];
    const dialled = c.dial('201');
    await settle();
    const pending = c.current;
    expect(pending?.phase).toBe('dialing');
    await c.hangup(pending?.id ?? '');
    await dialled;
    expect(named('softphone_hangup')).toEqual([{ callId: pending?.id }]);
    expect(outcomes()).toEqual(['cancelled']);
    expect(c.state.notice).toBeNull();
    expect(c.state.legs).toEqual([]);
  });

  it('a dial that is established after its hang-up is ended without being shown', async () => {
    engine.dialOutcomes = ['hold'];
    // A host that does not stop the dial on the provisional id.
    const hangup = engine.handlers.softphone_hangup;
    engine.handlers.softphone_hangup = (args) => (String(args.callId).startsWith('pending-') ? Promise.reject(`unknown call ${String(args.callId)}`) : hangup?.(args));
    const dialled = c.dial('201');
    await settle();
    await c.hangup(c.current?.id ?? '');
    engine.finishDial({ answer: true });
    await dialled;
    expect(named('softphone_hangup').map((a) => a.callId)).toEqual([expect.stringMatching(/^pending-/), 'call-1']);
    expect(c.state.legs).toEqual([]);
    expect(outcomes()).toEqual(['cancelled']);
  });

  it('the microphone gate blocks a dial after 4 s without an answer, and "granted" clears the block', async () => {
    engine.microphone = 'hold';
    const dialled = c.dial('201', 'Bea');
    await vi.advanceTimersByTimeAsync(3_999);
    expect(c.state.micBlock).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await dialled;
    expect(c.state.micBlock).toEqual({ action: 'dial', target: '201', name: 'Bea' });
    expect(named('softphone_dial')).toEqual([]);
    engine.microphone = 'granted';
    await c.dial('201', 'Bea');
    expect(c.state.micBlock).toBeNull();
    expect(c.current?.phase).toBe('active');
  });

  it('with two legs a dial does nothing', async () => {
    await c.dial('201');
    await c.dial('202');
    expect(c.state.legs.map((l) => l.phase)).toEqual(['held', 'active']);
    await c.dial('203');
    expect(named('softphone_dial')).toHaveLength(2);
  });
});

describe('incoming calls', () => {
  const poll = () => vi.advanceTimersByTimeAsync(400);

  it('the poll finds a ringing call; decline sends 603 user_declined and records rejected', async () => {
    engine.directory = [{ id: 'u2', displayName: 'Dora', number: '301', department: 'Sales' }];
    c.setSession({ registered: true, keepClock: false });
    engine.ring('r-a', 'sip:301@pbx.test');
    await poll();
    expect(c.incoming).toMatchObject({ id: 'r-a', remote: 'sip:301@pbx.test', displayName: 'Dora', department: 'Sales', phase: 'incoming' });
    expect(named('softphone_poll_inbound')[0]).toEqual({ timeoutMs: 200 });
    await c.decline('r-a');
    expect(named('softphone_reject')).toEqual([{ callId: 'r-a', status: 603, reason: 'user_declined' }]);
    expect(outcomes()).toEqual(['rejected']);
    await poll();
    expect(c.state.legs).toEqual([]);
  });

  it('a caller who gives up is recorded missed, unless the answer is in progress', async () => {
    c.setSession({ registered: true, keepClock: false });
    engine.ring('r-b', '302');
    await poll();
    engine.giveUp('r-b');
    await poll();
    expect(c.state.legs).toEqual([]);
    expect(outcomes()).toEqual(['missed']);
    expect(c.missedCount).toBe(1);

    engine.ring('r-c', '303');
    await poll();
    engine.microphone = 'hold';
    const answering = c.answer('r-c');
    engine.ringing = [];
    await poll();
    expect(c.incoming?.id).toBe('r-c');
    engine.releaseMicrophone('granted');
    await answering;
    expect(c.current).toMatchObject({ id: 'r-c', phase: 'active' });
    expect(outcomes()).toEqual(['missed']);
  });

  it('answering holds the active call; the far end hanging up removes it and records completed', async () => {
    c.setSession({ registered: true, keepClock: false });
    await c.dial('201');
    engine.ring('r-d', '304', 'Eli');
    await poll();
    expect(c.incoming?.displayName).toBe('Eli');
    await c.answer('r-d');
    expect(c.state.legs.map((l) => [l.id, l.phase])).toEqual([
      ['call-1', 'held'],
      ['r-d', 'active'],
    ]);
    engine.remoteHangup('r-d');
    await poll();
    expect(c.state.legs.map((l) => l.id)).toEqual(['call-1']);
    expect(outcomes()).toEqual(['completed']);
    expect(c.current?.id).toBe('call-1');
  });

  it('an inbound call answered elsewhere is adopted and becomes current', async () => {
    c.setSession({ registered: true, keepClock: false });
    engine.ring('r-e', '305');
    engine.handlers.softphone_answer?.({ callId: 'r-e' });
    await poll();
    expect(c.current).toMatchObject({ id: 'r-e', phase: 'active', direction: 'inbound' });
    expect(c.current?.answeredAt).not.toBeNull();
  });

  it('an ended entry whose transfer is pending keeps its leg until the status settles', async () => {
    c.setSession({ registered: true, keepClock: false });
    await c.dial('201');
    const call = engine.calls.get('call-1');
    if (!call) throw new Error('no call');
    call.state = 'ended';
    call.transferStatus = { status: 'pending' };
    await poll();
    expect(c.current?.transferStatus).toEqual({ status: 'pending' });
    call.transferStatus = { status: 'succeeded' };
    await poll();
    expect(c.state.legs).toEqual([]);
  });

  it('a notification action waits up to 2 s for its leg, and is dropped after that', async () => {
    c.setSession({ registered: true, keepClock: false });
    c.applyNotificationAction('decline', 'r-f');
    await vi.advanceTimersByTimeAsync(1_000);
    engine.ring('r-f', '306');
    await poll();
    await vi.advanceTimersByTimeAsync(200);
    expect(named('softphone_reject')).toEqual([{ callId: 'r-f', status: 603, reason: 'user_declined' }]);

    c.applyNotificationAction('answer', 'r-g');
    await vi.advanceTimersByTimeAsync(2_100);
    engine.ring('r-g', '307');
    await poll();
    await vi.advanceTimersByTimeAsync(500);
    expect(named('softphone_answer')).toEqual([]);
    expect(c.incoming?.id).toBe('r-g');
  });

  it('remind declines and keeps one reminder per number, newest first', async () => {
    c.setSession({ registered: true, keepClock: false });
    for (const id of ['r-h', 'r-i']) {
      engine.ring(id, 'sip:308@pbx.test');
      await poll();
      await c.remind(id);
    }
    expect(c.reminders.list).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem(REMINDERS_KEY) ?? '[]')).toEqual([{ number: '308', name: null, at: Date.now() }]);
    await c.dial('sip:308@pbx.test');
    expect(c.reminders.list).toEqual([]);
  });
});

describe('media honesty', () => {
  it('is read again when the session registers, as after a sign-in or a new provisioning', async () => {
    c.setSession({ registered: true, keepClock: false });
    await settle();
    const reads = named('softphone_may_show_encrypted').length;
    expect(reads).toBeGreaterThan(0);
    c.setSession({ registered: false, keepClock: false });
    c.setSession({ registered: true, keepClock: false });
    await settle();
    expect(named('softphone_may_show_encrypted')).toHaveLength(reads + 1);
    expect(named('softphone_media_security_label')).toHaveLength(reads + 1);
  });
});

describe('in-call controls', () => {
  it('mute, hold and swap follow the host; a failed hold of the other leg keeps both as they were', async () => {
    await c.dial('201');
    await c.toggleMute('call-1');
    expect(c.current?.muted).toBe(true);
    expect(engine.calls.get('call-1')?.muted).toBe(true);
    await c.dial('202');
    await c.swap();
    expect(c.current?.id).toBe('call-1');
    expect(c.state.legs.map((l) => l.phase)).toEqual(['active', 'held']);
    engine.handlers.softphone_hold = () => {
      throw 'INVITE failed: 491 Request Pending';
    };
    await c.swap();
    expect(c.state.notice).toMatchObject({ kind: 'holdFailed', target: '201', reason: 'INVITE failed: 491 Request Pending' });
    expect(c.state.legs.map((l) => l.phase)).toEqual(['active', 'held']);
    await c.sendDtmf('call-1', '5');
    expect(engine.dtmf).toEqual([{ callId: 'call-1', digit: '5' }]);
  });

  // Each of these updates costs the web view a frame; on one beat they cost one a second.
  it("the timer's tick and the statistics' reads fall on the whole seconds, whenever the call was answered", async () => {
    await vi.advanceTimersByTimeAsync(1_337);
    await c.dial('201');
    await settle();
    const ticks: number[] = [];
    // What each change of the statistics brought: the reading, the report or both.
    const statsChanges: string[] = [];
    let last = c.state.now;
    let { mediaStats, callQuality } = c.state;
    c.subscribe(() => {
      if (c.state.now !== last) ticks.push((last = c.state.now) % 1_000);
      const brought = [c.state.mediaStats !== mediaStats && 'reading', c.state.callQuality !== callQuality && 'report'].filter(Boolean).join('+');
      if (brought) statsChanges.push(brought);
      ({ mediaStats, callQuality } = c.state);
    });
    sent = [];
    await vi.advanceTimersByTimeAsync(3_000);
    expect(ticks).toEqual([0, 0, 0]);
    const reads = sent.filter((s) => s.name === 'softphone_media_stats');
    expect(reads).toHaveLength(3);
    expect(reads.map((r) => r.at % 1_000)).toEqual([0, 0, 0]);
    expect(sent.filter((s) => s.name === 'softphone_qos_report').map((r) => r.at % 1_000)).toEqual([0, 0, 0]);
    expect(statsChanges).toEqual(['reading+report', 'reading+report', 'reading+report']);
  });

  it('an unreadable statistics reading keeps the last one; an unreadable report shows none', async () => {
    await c.dial('201');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(c.state.mediaStats).not.toBeNull();
    expect(c.state.callQuality).not.toBeNull();
    const reading = c.state.mediaStats;
    engine.handlers.softphone_media_stats = () => {
      throw 'the statistics could not be written';
    };
    engine.handlers.softphone_qos_report = () => {
      throw 'unknown call call-1';
    };
    await vi.advanceTimersByTimeAsync(1_000);
    expect(c.state.mediaStats).toBe(reading);
    expect(c.state.callQuality).toBeNull();
  });

  it('a digit the far end takes no telephone-event for is told once per call; other DTMF failures stay unshown', async () => {
    await c.dial('201');
    engine.dtmfError = 'the far end takes no DTMF (no telephone-event) on call call-1';
    await c.sendDtmf('call-1', '5');
    expect(c.state.notice).toMatchObject({ kind: 'dtmfRefused', target: '201' });
    c.dismissNotice();
    await c.sendDtmf('call-1', '6');
    expect(c.state.notice).toBeNull();
    engine.dtmfError = 'RTP peer not ready for DTMF on call call-1';
    await expect(c.sendDtmf('call-1', '7')).rejects.toBe('RTP peer not ready for DTMF on call call-1');
    expect(c.state.notice).toBeNull();
    expect(engine.dtmf).toEqual([]);
    await c.hangup('call-1');
    await c.dial('202');
    const second = c.current!.id;
    engine.dtmfError = `the far end takes no DTMF (no telephone-event) on call ${second}`;
    await c.sendDtmf(second, '1');
    expect(c.state.notice).toMatchObject({ kind: 'dtmfRefused', target: '202' });
  });

  it('the busy flag follows calls, and start-up pushes the stored settings', async () => {
    localStorage.setItem('tovra-softphone-mic-gain', '250');
    localStorage.setItem('tovra-softphone-verbose-log', 'on');
    localStorage.setItem('tovra-softphone-audio-endpoints', JSON.stringify({ input: 'mic-1', output: '' }));
    c.start();
    await settle();
    expect(named('softphone_set_mic_gain')).toEqual([{ percent: 200 }]);
    expect(named('softphone_set_verbose_logging')).toEqual([{ enabled: true }]);
    expect(named('softphone_set_audio_endpoints')).toEqual([{ input: 'mic-1' }]);
    await c.dial('201');
    await c.hangup('call-1');
    expect(named('set_call_busy')).toEqual([{ busy: true }, { busy: false }]);
  });
});

describe('transfers', () => {
  it.each([
    ['succeeded', null, { kind: 'transferResult', confirmed: true }, []],
    ['failed', 603, { kind: 'transferFailed', reason: 'SIP 603' }, ['call-1']],
    ['timed_out', null, { kind: 'transferResult', confirmed: false }, ['call-1']],
  ] as const)('a blind transfer that ends %s', async (status, code, notice, left) => {
    await c.dial('201', 'Bea');
    const done = c.blindTransfer('call-1', ' 300 ', 'Caio');
    await vi.advanceTimersByTimeAsync(500);
    expect(c.current?.id).toBe('call-1');
    engine.settleTransfer('call-1', status, code);
    const result = await (vi.advanceTimersByTimeAsync(500), done);
    expect(result?.kind).toBe(status);
    expect(c.state.notice).toMatchObject({ ...notice, target: '300', name: 'Caio' });
    expect(c.state.legs.map((l) => l.id)).toEqual(left);
    if (status === 'succeeded') {
      expect(c.state.transferredCalls['call-1']).toEqual({ target: '300', name: 'Caio', origin: 'call-1' });
      expect(outcomes()).toEqual([]);
    }
  });

  it('a transfer without an outcome is unconfirmed after 40 s and the call stays; a refused REFER keeps its text', async () => {
    await c.dial('201');
    const done = c.blindTransfer('call-1', '300');
    await vi.advanceTimersByTimeAsync(39_900);
    expect(c.state.notice).toBeNull();
    await vi.advanceTimersByTimeAsync(500);
    expect((await done)?.kind).toBe('unconfirmed');
    expect(c.state.notice).toMatchObject({ kind: 'transferResult', confirmed: false });
    expect(c.current?.id).toBe('call-1');
    engine.referError = 'REFER transaction returned a non-response message';
    await c.blindTransfer('call-1', '300');
    expect(c.state.notice).toMatchObject({ kind: 'transferFailed', reason: 'REFER transaction returned a non-response message' });
  });

  it('attended: consult, then a failed completion resumes the held call; cancel ends the consultation', async () => {
    await c.dial('201');
    await c.startAttended('call-1', '300');
    expect(c.current).toMatchObject({ id: 'consult-2', phase: 'dialing', remote: '300' });
    expect(c.state.legs[0]).toMatchObject({ id: 'call-1', phase: 'held', consultId: 'consult-2', consultTarget: '300' });
    const done = c.completeAttended('call-1');
    await vi.advanceTimersByTimeAsync(300);
    engine.settleTransfer('call-1', 'failed', 603);
    await vi.advanceTimersByTimeAsync(300);
    expect((await done)?.kind).toBe('failed');
    expect(c.state.notice).toMatchObject({ kind: 'transferFailed', target: '300', reason: 'SIP 603' });
    expect(c.state.legs.map((l) => [l.id, l.phase, l.consultId])).toEqual([['call-1', 'active', null]]);
    expect(named('softphone_resume')).toEqual([{ callId: 'call-1' }]);

    await c.startAttended('call-1', '301');
    await c.cancelAttended('call-1');
    expect(c.state.legs.map((l) => l.id)).toEqual(['call-1']);
    expect(c.current?.phase).toBe('active');
  });

  it('attended: a completion that succeeds removes both legs and records neither', async () => {
    await c.dial('201');
    await c.startAttended('call-1', '300');
    const done = c.completeAttended('call-1');
    await vi.advanceTimersByTimeAsync(300);
    engine.settleTransfer('call-1', 'succeeded');
    await vi.advanceTimersByTimeAsync(300);
    await done;
    expect(c.state.legs).toEqual([]);
    expect(c.state.notice).toMatchObject({ kind: 'transferResult', confirmed: true, target: '300' });
    expect(Object.keys(c.state.transferredCalls).sort()).toEqual(['call-1', 'consult-2']);
    expect(outcomes()).toEqual([]);
  });
});

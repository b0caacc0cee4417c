import { describe, expect, it } from 'vitest';
import type { HostCall } from './host-bridge-contract';
import { createSoftphoneBridge } from './softphone-bridge';

describe('softphone bridge inbound cycle', () => {
  const cycle: HostCall[] = [
    { name: 'softphone_poll_inbound', args: { timeoutMs: 60 } },
    { name: 'softphone_incoming_ids' },
    { name: 'softphone_call_control' },
  ];

  it('sends the three reads as one batch when the host takes batches', async () => {
    const batches: HostCall[][] = [];
    const single: string[] = [];
    const bridge = createSoftphoneBridge(
      async (name, ..._args) => void single.push(name),
      (calls) => (batches.push(calls), [Promise.resolve(''), Promise.resolve('["c1"]'), Promise.reject('down')]),
    );
    const [poll, ids, list] = bridge.inboundCycle(60);
    await expect(poll).resolves.toBe('');
    await expect(ids).resolves.toBe('["c1"]');
    await expect(list).rejects.toBe('down');
    expect(batches).toEqual([cycle]);
    expect(single).toEqual([]);
  });

  it('sends them one by one, in order, to a host without batches', async () => {
    const single: [string, unknown][] = [];
    const bridge = createSoftphoneBridge(async (name, ...args) => (single.push([name, args[0]]), name));
    const replies = await Promise.all(bridge.inboundCycle(60));
    expect(replies).toEqual(cycle.map((c) => c.name));
    expect(single).toEqual(cycle.map((c) => [c.name, c.args ?? {}]));
  });
});

describe('softphone bridge call figures', () => {
  it('reads the statistics and the quality report in one batch, each settled from its own reply', async () => {
    const batches: HostCall[][] = [];
    const bridge = createSoftphoneBridge(
      async () => 'single',
      (calls) => (batches.push(calls), [Promise.resolve('{"rtt":1}'), Promise.reject('unknown call c1')]),
    );
    const [stats, report] = bridge.callFigures('c1');
    await expect(stats).resolves.toBe('{"rtt":1}');
    await expect(report).rejects.toBe('unknown call c1');
    expect(batches).toEqual([
      [
        { name: 'softphone_media_stats', args: { callId: 'c1' } },
        { name: 'softphone_qos_report', args: { callId: 'c1' } },
      ],
    ]);
  });
});

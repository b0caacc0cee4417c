import { describe, expect, it } from 'vitest';
import { qualityBody } from './quality-report';

describe('quality report body', () => {
  it.each([
    [{ reportedMos: 7.3 }, 'reportedMos', 5],
    [{ reportedMos: 0.2 }, 'reportedMos', 1],
    [{ reportedMos: 3.46 }, 'reportedMos', 3.5],
    [{ reportedMos: 'x' }, 'reportedMos', 1],
    [{ codec: ' pcma ' }, 'codec', 'PCMA'],
    [{ codec: 'G722' }, 'codec', 'OPUS'],
    [{ jitterMs: -4 }, 'jitterMs', 0],
    [{ jitterMs: 12.6 }, 'jitterMs', 13],
    [{ jitterMs: Infinity }, 'jitterMs', undefined],
    [{ packetLossPercent: 140 }, 'packetLossPercent', 100],
    [{ packetLossPercent: 2.26 }, 'packetLossPercent', 2.3],
    [{ direction: 'rx' }, 'direction', 'rx'],
    [{ direction: 'up' }, 'direction', undefined],
    [{ faults: [] }, 'faults', undefined],
    [{ appVersion: '' }, 'appVersion', '0.0.0'],
    [{ appVersion: 'v'.repeat(40) }, 'appVersion', 'v'.repeat(32)],
    [{ platform: 'linux' }, 'platform', 'linux'],
  ])('%o gives %s = %o', (payload, key, value) => {
    expect(qualityBody({ callId: 'c1', ...payload })[key]).toEqual(value);
  });

  it('cuts faults to 8, caps counters, trims device texts to 120 characters and keeps the member order', () => {
    const faults = Array.from({ length: 10 }, (_, i) => ({ code: `f${i}`, sinceMs: i, durationMs: 1, extra: true }));
    const body = qualityBody({
      callId: 'c1',
      appVersion: '1.2.3',
      platform: 'linux',
      faults,
      direction: 'both',
      media: { rxFrames: 3e10, txTicks: -5, plcFrames: 7.9, captureFramesPushed: 'x', inputDevice: 'd'.repeat(130), outputRole: '   ', bogus: 1 },
      packetLossPercent: 1,
      jitterMs: 2,
      codec: 'opus',
      reportedMos: 4,
    });
    expect(Object.keys(body)).toEqual(['callId', 'reportedMos', 'codec', 'jitterMs', 'packetLossPercent', 'direction', 'faults', 'platform', 'media', 'appVersion']);
    expect(body.faults).toHaveLength(8);
    expect((body.faults as unknown[])[7]).toEqual({ code: 'f7', sinceMs: 7, durationMs: 1 });
    expect(body.media).toEqual({ txTicks: 0, rxFrames: 2147483647, plcFrames: 7, inputDevice: 'd'.repeat(120) });
    expect(qualityBody({ callId: 'c1', media: { bogus: 1, inputDevice: ' ' } }).media).toBeUndefined();
  });
});

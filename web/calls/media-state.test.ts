import { describe, expect, it } from 'vitest';
import { litBars, mediaState, qualityWord, readMediaStats, readQualityReport, stateLine } from './media-state';

const stats = (sent: number, received: number, audioError?: string) =>
  readMediaStats({ packets_sent: sent, packets_received: received, audio_active: true, ...(audioError ? { audio_error: audioError } : {}) });
const report = (grade: string | null) =>
  readQualityReport({ packetsReceived: 10, jitterMs: 3, codec: 'opus', ...(grade ? { mos: 4, rFactor: 80, grade } : {}) });
const noOutput = JSON.stringify({ code: 'no_output_device', detail: 'no speaker' });
const deviceLost = JSON.stringify({ code: 'device_lost', detail: 'gone' });

describe('media state and state line', () => {
  it.each([
    // phase, ms since answer, stats, grade -> media phase, line key, line tone
    ['dialing', 0, null, null, 'dialing', 'sp.active.calling', 'idle'],
    ['incoming', 0, null, null, 'dialing', 'sp.active.calling', 'idle'],
    ['held', 9000, stats(5, 5), 'good', 'held', 'sp.active.onHold', 'hold'],
    ['active', 9000, stats(5, 5, deviceLost), 'good', 'device-fault', 'sp.media.deviceFault', 'bad'],
    ['active', 9000, stats(0, 0, noOutput), null, 'no-media', 'sp.media.none', 'bad'],
    ['active', 3000, stats(0, 0), null, 'connecting', 'sp.media.connecting', 'idle'],
    ['active', 9000, null, null, 'connecting', 'sp.media.connecting', 'idle'],
    ['active', 4000, stats(5, 0), null, 'no-incoming', 'sp.media.noIncoming', 'bad'],
    ['active', 4000, stats(0, 5), null, 'no-outgoing', 'sp.media.noOutgoing', 'bad'],
    ['active', 4000, stats(5, 5), null, 'flowing', 'sp.active.quality.unmeasured', 'idle'],
    ['active', 4000, stats(5, 5), 'excellent', 'flowing', 'sp.active.quality.line.good', 'ok'],
    ['active', 4000, stats(5, 5), 'fair', 'flowing', 'sp.active.quality.line.fair', 'warn'],
    ['active', 4000, stats(5, 5), 'bad', 'flowing', 'sp.active.quality.line.poor', 'bad'],
  ] as const)('%s after %d ms -> %s', (phase, since, s, grade, mediaPhase, key, tone) => {
    const media = mediaState({ phase, sinceAnswerMs: since, stats: s, report: report(grade), legCodec: 'PCMU', encrypted: false });
    expect(media.phase).toBe(mediaPhase);
    expect(stateLine(phase === 'dialing' || phase === 'incoming', phase === 'held', media)).toEqual({ key, tone });
  });

  it('a poor grade while flowing gives the warning tone; the codec comes from the report first', () => {
    const media = mediaState({ phase: 'active', sinceAnswerMs: 9000, stats: stats(1, 1), report: report('poor'), legCodec: 'PCMU', encrypted: true });
    expect(media).toMatchObject({ tone: 'warn', codec: 'opus', encrypted: true, grade: 'poor', mos: 4 });
    expect(mediaState({ phase: 'active', sinceAnswerMs: 0, stats: null, report: null, legCodec: 'PCMU', encrypted: false }).codec).toBe('PCMU');
  });

  it.each([
    ['excellent', 'sp.active.quality.good'],
    ['good', 'sp.active.quality.good'],
    ['fair', 'sp.active.quality.poor'],
    ['poor', 'sp.active.quality.poor'],
    ['bad', 'sp.active.quality.poor'],
    [null, null],
  ])('quality word for %s', (grade, word) => {
    const media = mediaState({ phase: 'active', sinceAnswerMs: 9000, stats: stats(1, 1), report: report(grade), legCodec: null, encrypted: false });
    expect(qualityWord(media)).toBe(word);
  });

  it('bars lit per tone', () => {
    expect((['ok', 'warn', 'hold', 'bad', 'idle'] as const).map(litBars)).toEqual([3, 2, 2, 1, 0]);
  });

  it('reports need numeric received packets and jitter; unknown grades are dropped', () => {
    expect(readQualityReport({ packetsReceived: '1', jitterMs: 2 })).toBeNull();
    expect(readQualityReport({ packetsReceived: 1 })).toBeNull();
    expect(readQualityReport({ packetsReceived: 1, jitterMs: 2, grade: 'superb', srtp: 'yes' })).toMatchObject({ grade: null, srtp: false, packetsLost: 0, rttMs: null });
    expect(readMediaStats({ audio_error: 'not json' })).toEqual({ packetsSent: 0, packetsReceived: 0, audioErrorCode: null, audioActive: false });
  });
});

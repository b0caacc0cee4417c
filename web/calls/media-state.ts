// What the call's media is doing, as the user sees it: a phase, a one-line state with a tone,
// a quality word and three bars. Built from the host's statistics and quality report.
import { readAudioFailure } from '../app/command-errors';

export interface MediaStats {
  packetsSent: number;
  packetsReceived: number;
  audioErrorCode: string | null;
  audioActive: boolean;
}

export type Grade = 'excellent' | 'good' | 'fair' | 'poor' | 'bad';

export interface CallQualityReport {
  codec: string | null;
  packetsReceived: number;
  packetsLost: number;
  lossPercent: number;
  remoteLossPercent: number | null;
  jitterMs: number;
  rttMs: number | null;
  mos: number | null;
  rFactor: number | null;
  grade: Grade | null;
  srtp: boolean;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const GRADES: readonly string[] = ['excellent', 'good', 'fair', 'poor', 'bad'];

export function readMediaStats(value: unknown): MediaStats | null {
  if (!value || typeof value !== 'object') return null;
  const o = value as Record<string, unknown>;
  const failure = typeof o.audio_error === 'string' ? readAudioFailure(o.audio_error) : null;
  return {
    packetsSent: num(o.packets_sent) ?? 0,
    packetsReceived: num(o.packets_received) ?? 0,
    audioErrorCode: failure ? failure.code : null,
    audioActive: o.audio_active === true,
  };
}

export function readQualityReport(value: unknown): CallQualityReport | null {
  if (!value || typeof value !== 'object') return null;
  const o = value as Record<string, unknown>;
  const packetsReceived = num(o.packetsReceived);
  const jitterMs = num(o.jitterMs);
  if (packetsReceived === null || jitterMs === null) return null;
  return {
    codec: typeof o.codec === 'string' ? o.codec : null,
    packetsReceived,
    packetsLost: num(o.packetsLost) ?? 0,
    lossPercent: num(o.lossPercent) ?? 0,
    remoteLossPercent: num(o.remoteLossPercent),
    jitterMs,
    rttMs: num(o.rttMs),
    mos: num(o.mos),
    rFactor: num(o.rFactor),
    grade: typeof o.grade === 'string' && GRADES.includes(o.grade) ? (o.grade as Grade) : null,
    srtp: o.srtp === true,
  };
}

export interface QualitySummary {
  mos: number;
  rFactor: number;
  grade: Grade;
  lossPercent: number;
  jitterMs: number;
  dominant: 'loss' | 'jitter' | 'none';
}

export function qualitySummary(report: CallQualityReport | null): QualitySummary | null {
  if (!report || report.mos === null || report.rFactor === null || report.grade === null) return null;
  const loss = Math.max(report.lossPercent, report.remoteLossPercent ?? 0);
  return {
    mos: report.mos,
    rFactor: report.rFactor,
    grade: report.grade,
    lossPercent: loss,
    jitterMs: report.jitterMs,
    dominant: loss >= 2 ? 'loss' : report.jitterMs >= 30 ? 'jitter' : 'none',
  };
}

export type MediaPhase = 'dialing' | 'held' | 'device-fault' | 'flowing' | 'connecting' | 'no-incoming' | 'no-outgoing' | 'no-media';
export type Tone = 'ok' | 'warn' | 'bad';

export interface MediaState {
  phase: MediaPhase;
  tone: Tone;
  flowing: boolean;
  codec: string | null;
  encrypted: boolean;
  grade: Grade | null;
  mos: number | null;
}

export const CONNECTING_GRACE_MS = 4000;

export function mediaState(input: {
  phase: string;
  sinceAnswerMs: number;
  stats: MediaStats | null;
  report: CallQualityReport | null;
  legCodec: string | null;
  encrypted: boolean;
}): MediaState {
  const summary = qualitySummary(input.report);
  const base = {
    flowing: false,
    codec: input.report?.codec ?? input.legCodec ?? null,
    encrypted: input.encrypted,
    grade: summary?.grade ?? null,
    mos: summary?.mos ?? null,
  };
  const { stats } = input;
  if (input.phase === 'dialing' || input.phase === 'incoming') return { ...base, phase: 'dialing', tone: 'warn' };
  if (input.phase === 'held') return { ...base, phase: 'held', tone: 'warn' };
  if (stats?.audioErrorCode && stats.audioErrorCode !== 'no_output_device') return { ...base, phase: 'device-fault', tone: 'bad' };
  if (stats && stats.packetsSent > 0 && stats.packetsReceived > 0) {
    const poor = base.grade === 'bad' || base.grade === 'poor';
    return { ...base, phase: 'flowing', flowing: true, tone: poor ? 'warn' : 'ok' };
  }
  if (!stats || input.sinceAnswerMs < CONNECTING_GRACE_MS) return { ...base, phase: 'connecting', tone: 'warn' };
  const phase: MediaPhase = stats.packetsSent > 0 ? 'no-incoming' : stats.packetsReceived > 0 ? 'no-outgoing' : 'no-media';
  return { ...base, phase, tone: 'bad' };
}

export type LineTone = 'idle' | 'hold' | 'ok' | 'warn' | 'bad';

export function stateLine(dialling: boolean, held: boolean, media: MediaState): { key: string; tone: LineTone } {
  if (dialling) return { key: 'sp.active.calling', tone: 'idle' };
  if (held) return { key: 'sp.active.onHold', tone: 'hold' };
  switch (media.phase) {
    case 'device-fault':
      return { key: 'sp.media.deviceFault', tone: 'bad' };
    case 'no-incoming':
      return { key: 'sp.media.noIncoming', tone: 'bad' };
    case 'no-outgoing':
      return { key: 'sp.media.noOutgoing', tone: 'bad' };
    case 'no-media':
      return { key: 'sp.media.none', tone: 'bad' };
    default:
  }
  if (media.grade === 'excellent' || media.grade === 'good') return { key: 'sp.active.quality.line.good', tone: 'ok' };
  if (media.grade === 'fair') return { key: 'sp.active.quality.line.fair', tone: 'warn' };
  if (media.grade === 'poor' || media.grade === 'bad') return { key: 'sp.active.quality.line.poor', tone: 'bad' };
  if (media.phase === 'flowing') return { key: 'sp.active.quality.unmeasured', tone: 'idle' };
  return { key: 'sp.media.connecting', tone: 'idle' };
}

export function qualityWord(media: MediaState): string | null {
  if (media.grade === 'excellent' || media.grade === 'good') return 'sp.active.quality.good';
  if (media.grade === 'fair' || media.grade === 'poor' || media.grade === 'bad') return 'sp.active.quality.poor';
  return null;
}

export function litBars(tone: LineTone): number {
  return tone === 'ok' ? 3 : tone === 'warn' || tone === 'hold' ? 2 : tone === 'bad' ? 1 : 0;
}

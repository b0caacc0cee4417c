// Readers of the host's call records: call snapshots, ringing ids, history entries.

export { sipUserPart as userPart } from '../people/format';

export interface TransferStatus {
  status: string;
  status_code?: number | null;
  newCallId?: string;
}

export interface CallSnapshot {
  callId: string;
  sipCallId?: string;
  remote?: string;
  displayName?: string;
  direction?: string;
  state?: string;
  muted?: boolean;
  held?: boolean;
  consultCallId?: string | null;
  parentCallId?: string | null;
  transferStatus?: TransferStatus | null;
  inboundTransfer?: Record<string, unknown> | null;
  codec?: string;
}

/** A host reply that is JSON text (or already a value), parsed; null when it does not parse. */
export function parseReply(value: unknown): unknown {
  if (typeof value !== 'string') return value ?? null;
  try {
    return JSON.parse(value) as unknown;
  } catch {
    return null;
  }
}

export function readCallList(value: unknown): CallSnapshot[] | null {
  const parsed = parseReply(value);
  if (!Array.isArray(parsed)) return null;
  return parsed.filter((x): x is CallSnapshot => !!x && typeof x === 'object' && typeof (x as { callId?: unknown }).callId === 'string');
}

export function readIds(value: unknown): string[] {
  const parsed = parseReply(value ?? '[]');
  return Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === 'string') : [];
}

export function isTerminal(entry: CallSnapshot): boolean {
  return entry.state === 'ended' && (!entry.transferStatus || entry.transferStatus.status !== 'pending');
}

export type HistoryOutcome = 'completed' | 'missed' | 'rejected' | 'busy' | 'failed' | 'cancelled' | 'transferred' | 'voicemail';

export interface HistoryEntry {
  id: string;
  remote: string;
  displayName: string | null;
  direction: 'inbound' | 'outbound';
  outcome: HistoryOutcome;
  startedAt: number;
  durationSecs: number;
  sipCallId: string;
}

export function readHistory(value: unknown): HistoryEntry[] | null {
  const parsed = parseReply(value);
  const entries = parsed && typeof parsed === 'object' ? (parsed as { entries?: unknown }).entries : undefined;
  return Array.isArray(entries) ? (entries as HistoryEntry[]) : null;
}

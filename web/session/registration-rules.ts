// Pure rules of the registration loop: status checks, the merge, and the retry schedule.

export type ConnState =
  | { kind: 'idle' }
  | { kind: 'registering'; attempt: number; max: number }
  | { kind: 'retrying'; attempt: number; max: number; nextAt: number; status: number | null; reason: string }
  | { kind: 'registered' }
  | { kind: 'failed'; status: number | null; reason: string; cancelled: boolean };

export const REGISTRATION_LOST = 'registration lost';
export const NO_SIP_CREDENTIALS = 'provision without SIP credentials';
export const INVALID_STATUS = 'invalid registration status';

export interface CoreStatus {
  state: 'idle' | 'registering' | 'registered' | 'failed' | 'unregistered' | 'auth_failed';
  stale: boolean;
  hasLiveUa: boolean;
  consecutiveFailures: number;
}

const STATES = new Set(['idle', 'registering', 'registered', 'failed', 'unregistered', 'auth_failed']);

/** Reads the core's status (object or JSON text); null when it is not a valid status. */
export function readCoreStatus(value: unknown): CoreStatus | null {
  let v = value;
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  if (typeof r.state !== 'string' || !STATES.has(r.state)) return null;
  if (typeof r.stale !== 'boolean' || typeof r.hasLiveUa !== 'boolean') return null;
  if (typeof r.consecutiveFailures !== 'number' || !Number.isFinite(r.consecutiveFailures) || r.consecutiveFailures < 0) return null;
  return { state: r.state as CoreStatus['state'], stale: r.stale, hasLiveUa: r.hasLiveUa, consecutiveFailures: r.consecutiveFailures };
}

const lost = (): ConnState => ({ kind: 'failed', status: null, reason: REGISTRATION_LOST, cancelled: false });

/**
 * The connection state after a status poll. An answer that changes nothing gives back `conn`
 * itself: the poll runs every second, and a new but equal state redrew the whole window each time.
 */
export function mergeStatus(conn: ConnState, core: CoreStatus): ConnState {
  const next = merged(conn, core);
  return sameConn(next, conn) ? conn : next;
}

function merged(conn: ConnState, core: CoreStatus): ConnState {
  if (conn.kind === 'idle' || conn.kind === 'retrying' || (conn.kind === 'failed' && conn.cancelled)) return conn;
  if (core.state === 'registered' && !core.stale && core.hasLiveUa && core.consecutiveFailures === 0) return { kind: 'registered' };
  if (conn.kind === 'failed' && conn.reason !== REGISTRATION_LOST) return conn;
  if (core.consecutiveFailures > 0 || core.state === 'failed' || core.state === 'unregistered') return lost();
  if (core.state === 'registering' && core.hasLiveUa) return { kind: 'registering', attempt: 1, max: 5 };
  if (conn.kind === 'registering') return conn;
  return lost();
}

function sameConn(a: ConnState, b: ConnState): boolean {
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = Object.keys(x);
  return keys.length === Object.keys(y).length && keys.every((k) => x[k] === y[k]);
}

export function retryDelayMs(attempt: number, max: number): number {
  return max <= 3 ? 1500 * attempt : 2000 * 2 ** (attempt - 1);
}

export type SeatState = 'offline' | 'failed' | 'ringing' | 'on-call' | 'dnd' | 'registered' | 'connecting';

export function seatState(conn: ConnState, online: boolean, ringing = false, onCall = false, dnd = false): SeatState {
  if (!online) return 'offline';
  if (conn.kind === 'failed') return 'failed';
  if (conn.kind === 'registered') return ringing ? 'ringing' : onCall ? 'on-call' : dnd ? 'dnd' : 'registered';
  if (conn.kind === 'idle') return 'offline';
  return 'connecting';
}

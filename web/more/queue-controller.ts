// The user's call-queue memberships: logging in and out, pausing with a reason, resuming.
// Changes are never applied ahead of the service: a success reloads the lists.
import { apiRequest, type ApiResult } from '../app/api-request';

export interface QueueMembership {
  memberId: string;
  queueId: string;
  queueName: string;
  queueNumber: string | null;
  loggedIn: boolean;
  paused: boolean;
  pauseReason: { id: string; label: string } | null;
  answerCount: number;
}

export interface PauseReason {
  id: string;
  code: string;
  label: string;
}

export type QueueStatus = 'idle' | 'loading' | 'ready' | 'error';

export interface QueueState {
  status: QueueStatus;
  memberships: QueueMembership[];
  reasons: PauseReason[];
}

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const listOf = (body: unknown, key: string): unknown[] => {
  const list = obj(body)?.[key];
  return Array.isArray(list) ? list : [];
};

export function readMemberships(body: unknown): QueueMembership[] {
  const out: QueueMembership[] = [];
  for (const item of listOf(body, 'memberships')) {
    const m = obj(item);
    if (!m || typeof m.memberId !== 'string' || m.memberId === '') continue;
    const reason = obj(m.pauseReason);
    out.push({
      memberId: m.memberId,
      queueId: text(m.queueId),
      queueName: text(m.queueName),
      queueNumber: typeof m.queueNumber === 'string' && m.queueNumber !== '' ? m.queueNumber : null,
      loggedIn: m.loggedIn === true,
      paused: m.paused === true,
      pauseReason: reason && typeof reason.id === 'string' && reason.id !== '' ? { id: reason.id, label: text(reason.label) } : null,
      answerCount: typeof m.answerCount === 'number' && Number.isFinite(m.answerCount) ? Math.trunc(m.answerCount) : 0,
    });
  }
  return out;
}

export function readReasons(body: unknown): PauseReason[] {
  const out: PauseReason[] = [];
  for (const item of listOf(body, 'reasons')) {
    const r = obj(item);
    if (!r || typeof r.id !== 'string' || r.id === '') continue;
    out.push({ id: r.id, code: text(r.code), label: text(r.label) });
  }
  return out;
}

export type QueueChange = { loggedIn: boolean } | { paused: true; reasonCodeId?: string } | { paused: false };

const NO_TOKEN: ApiResult<null> = { ok: false, status: null, error: null };

export class QueueController {
  private listeners = new Set<() => void>();
  private token: string | null = null;
  private generation = 0;
  state: QueueState = { status: 'idle', memberships: [], reasons: [] };

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<QueueState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  setToken(token: string | null): void {
    if (token === this.token) return;
    this.token = token;
    this.generation++;
    if (!token) {
      this.set({ status: 'idle', memberships: [], reasons: [] });
      return;
    }
    this.set({ status: 'idle', memberships: [], reasons: [] });
    void this.reload();
  }

  async reload(): Promise<void> {
    const token = this.token;
    const generation = this.generation;
    if (!token) return;
    if (this.state.status !== 'ready') this.set({ status: 'loading' });
    const result = await apiRequest(token, '/api/me/queues', {}, readMemberships);
    if (generation !== this.generation) return;
    if (!result.ok) {
      this.set({ status: 'error' });
      return;
    }
    this.set({ status: 'ready', memberships: result.data });
    if (result.data.length > 0) await this.loadReasons();
  }

  async loadReasons(): Promise<void> {
    const token = this.token;
    const generation = this.generation;
    if (!token) return;
    const reasons = await apiRequest(token, '/api/me/queues/pause-reasons', {}, readReasons);
    if (generation === this.generation && reasons.ok) this.set({ reasons: reasons.data });
  }

  private async change(memberId: string, body: QueueChange): Promise<ApiResult<null>> {
    const token = this.token;
    if (!token) return NO_TOKEN;
    const result = await apiRequest(token, `/api/me/queues/${encodeURIComponent(memberId)}/presence`, { method: 'POST', body }, () => null);
    if (result.ok) void this.reload();
    return result;
  }

  setLoggedIn(memberId: string, loggedIn: boolean): Promise<ApiResult<null>> {
    return this.change(memberId, { loggedIn });
  }

  pause(memberId: string, reasonId?: string): Promise<ApiResult<null>> {
    return this.change(memberId, reasonId ? { paused: true, reasonCodeId: reasonId } : { paused: true });
  }

  resume(memberId: string): Promise<ApiResult<null>> {
    return this.change(memberId, { paused: false });
  }
}

export const queues = new QueueController();

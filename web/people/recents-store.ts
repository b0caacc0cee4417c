// What Recents shows, kept for the main window: the device's history, the service's call records,
// the clear cut-off and the seen time. Loads fail silently and keep what was shown.
import { apiRequest } from '../app/api-request';
import { readLocal, writeLocal } from '../app/local-store';
import { createSoftphoneBridge } from '../app/softphone-bridge';
import { afterCutoff, hostEntries, mergeHistory, missedCount, serviceEntries, withoutScheme, type HistoryEntry } from './history-entry';
import { HISTORY_SEEN_KEY, RECENTS_CLEARED_KEY } from '../app/storage-keys';

export const LAB_DATA_EVENT = 'tovra-softphone-lab-data';

export type ServiceStatus = 'loading' | 'ready' | 'error';

export interface RecentsState {
  local: HistoryEntry[];
  service: HistoryEntry[];
  serviceStatus: ServiceStatus;
  clearedAt: number;
  seenAt: number;
}

const storedNumber = (key: string) => {
  const n = Number(readLocal(key) ?? '0');
  return Number.isFinite(n) ? n : 0;
};

type HistorySource = () => Promise<unknown>;

export class RecentsStore {
  private listeners = new Set<() => void>();
  private generation = 0;
  state: RecentsState;

  constructor(private readonly history: HistorySource = () => createSoftphoneBridge().historyJson()) {
    this.state = {
      local: [],
      service: [],
      serviceStatus: 'loading',
      clearedAt: storedNumber(RECENTS_CLEARED_KEY),
      seenAt: storedNumber(HISTORY_SEEN_KEY),
    };
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<RecentsState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  /** The merged list after the clear cut-off, newest first. */
  get entries(): HistoryEntry[] {
    return afterCutoff(mergeHistory(this.state.service, this.state.local), this.state.clearedAt);
  }

  get missedCount(): number {
    return missedCount(this.state.local, this.state.seenAt);
  }

  /** The number the keypad offers for redial: the newest outbound call still shown. */
  get lastDialled(): string | null {
    return this.entries.find((e) => e.direction === 'outbound')?.remote ?? null;
  }

  async loadLocal(): Promise<void> {
    try {
      const list = hostEntries(await this.history());
      if (list) this.set({ local: list });
    } catch {
      // The host keeps its list; what was shown stays.
    }
  }

  async loadService(token: string | null): Promise<void> {
    const generation = ++this.generation;
    if (!token) return;
    const result = await apiRequest(token, '/api/me/calls?pageSize=50', {}, serviceEntries);
    if (generation !== this.generation) return;
    if (result.ok) this.set({ service: result.data, serviceStatus: 'ready' });
    else if (this.state.serviceStatus !== 'ready') this.set({ serviceStatus: 'error' });
  }

  markSeen(nowMs = Date.now()): void {
    writeLocal(HISTORY_SEEN_KEY, String(nowMs));
    this.set({ seenAt: nowMs });
  }

  async clear(token: string, nowMs: () => number = Date.now): Promise<boolean> {
    const result = await apiRequest(token, '/api/me/timeline/clear', { method: 'POST', body: {} }, () => null);
    if (!result.ok) return false;
    const at = nowMs();
    writeLocal(RECENTS_CLEARED_KEY, String(at));
    this.set({ clearedAt: at });
    void this.loadService(token);
    return true;
  }

  async remove(token: string, entry: HistoryEntry): Promise<boolean> {
    if (!entry.id.startsWith('p-')) return false;
    const result = await apiRequest(token, `/api/me/timeline/${encodeURIComponent(entry.id.slice(2))}`, { method: 'DELETE' }, () => null);
    if (!result.ok) return false;
    void this.loadService(token);
    return true;
  }
}

/** The main window's one store; the call controller records through it too. */
export const recents = new RecentsStore();

export function dialTarget(entry: HistoryEntry): string {
  return withoutScheme(entry.remote);
}

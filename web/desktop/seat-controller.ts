// The user's seat on the service: call settings, forwarding, its targets, the profile and the
// own status, loaded together and changed optimistically. Do-not-disturb is the own status
// `dnd` where the service offers own statuses, else a flag of the call settings.
import { apiRequest, type ApiResult, type FetchLike } from '../app/api-request';
import { ownStatusBody, readOwnStatus, type OwnStatus, type OwnStatusRecord } from './own-status';
import {
  callSettingsBody,
  readCallSettings,
  readForwarding,
  readForwardingTargets,
  readProfile,
  type CallSettings,
  type DndMode,
  type Forwarding,
  type ForwardingTarget,
  type Profile,
} from './seat-records';

export interface SeatState {
  status: 'idle' | 'loading' | 'ready' | 'error';
  callSettings: CallSettings | null;
  forwarding: Forwarding | null;
  targets: ForwardingTarget[];
  profile: Profile | null;
  /** The own status's do-not-disturb; null until the first own-status read. */
  ownDnd: boolean | null;
  ownStatus: OwnStatusRecord | null;
  callSettingsRead: boolean;
}

/** A toast the seat asks for: a text key, and Undo or Retry where there is one. */
export type SeatToast =
  | { tone: 'undo'; key: string; action: () => unknown }
  | { tone: 'info' | 'success'; key: string }
  | { tone: 'error'; key: string; retry?: () => unknown };

export interface SeatDeps {
  fetch?: FetchLike;
  toast: (toast: SeatToast) => void;
}

const EMPTY: Omit<SeatState, 'status'> = {
  callSettings: null,
  forwarding: null,
  targets: [],
  profile: null,
  ownDnd: null,
  ownStatus: null,
  callSettingsRead: false,
};

export class SeatController {
  state: SeatState = { status: 'idle', ...EMPTY };
  private token: string | null = null;
  private ownStatusMode = false;
  private generation = 0;
  private listeners = new Set<() => void>();

  constructor(private readonly deps: SeatDeps) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<SeatState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  get dnd(): boolean {
    if (this.ownStatusMode && this.state.ownDnd !== null) return this.state.ownDnd;
    return this.state.callSettings?.dnd === true;
  }

  get callWaiting(): boolean {
    return this.state.callSettings?.callWaiting ?? true;
  }

  get callSettingsAvailable(): boolean {
    return this.state.callSettingsRead;
  }

  get ownStatusOffered(): boolean {
    return this.ownStatusMode && this.token !== null;
  }

  private request<T>(path: string, init: { method?: string; body?: unknown }, read: (body: unknown) => T): Promise<ApiResult<T>> {
    if (!this.token) return Promise.resolve({ ok: false, status: null, error: null });
    return apiRequest(this.token, path, init, read, this.deps.fetch);
  }

  /** Follows the session's token and the service's own-status capability. */
  setAuth(token: string | null, ownStatus: boolean): void {
    if (token === this.token && ownStatus === this.ownStatusMode) return;
    this.token = token;
    this.ownStatusMode = ownStatus;
    this.generation += 1;
    this.set({ status: token ? 'loading' : 'idle', ...EMPTY });
    if (token) void this.reload();
  }

  async reload(): Promise<void> {
    if (!this.token) return;
    const generation = this.generation;
    if (this.state.status !== 'ready') this.set({ status: 'loading' });
    const [settings, forwarding, targets, profile, own] = await Promise.all([
      this.request('/api/me/call-settings', {}, readCallSettings),
      this.request('/api/me/forwarding', {}, readForwarding),
      this.request('/api/me/forwarding-targets', {}, readForwardingTargets),
      this.request('/api/me/profile', {}, readProfile),
      this.ownStatusMode ? this.request('/api/me/status', {}, readOwnStatus) : Promise.resolve(null),
    ]);
    if (generation !== this.generation) return;
    const patch: Partial<SeatState> = {};
    if (settings.ok) Object.assign(patch, { callSettings: settings.data, callSettingsRead: true });
    if (forwarding.ok) patch.forwarding = forwarding.data;
    if (targets.ok) patch.targets = targets.data;
    if (profile.ok) patch.profile = profile.data;
    if (own?.ok) Object.assign(patch, { ownStatus: own.data, ownDnd: own.data.status === 'dnd' });
    patch.status = settings.ok || own?.ok ? 'ready' : 'error';
    this.set(patch);
  }

  /** PUT of the call settings with the current revision; a stale revision is read again once. */
  private async writeSettings(change: Omit<CallSettings, 'revision'>): Promise<ApiResult<CallSettings>> {
    const send = (revision: number) => this.request('/api/me/call-settings', { method: 'PUT', body: callSettingsBody({ ...change, revision }) }, readCallSettings);
    const first = await send(this.state.callSettings?.revision ?? 0);
    if (first.ok || first.status !== 409) return first;
    const fresh = await this.request('/api/me/call-settings', {}, readCallSettings);
    if (!fresh.ok) return first;
    return send(fresh.data.revision);
  }

  async setDnd(on: boolean, silent = false): Promise<boolean> {
    const ok = this.ownStatusOffered && this.state.ownDnd !== null ? await this.setOwnDnd(on) : await this.setSettingsDnd(on);
    if (ok === null) return false;
    if (!silent) {
      if (!ok) this.deps.toast({ tone: 'error', key: 'softphone.dnd.failed', retry: () => this.setDnd(on) });
      else if (on) this.deps.toast({ tone: 'undo', key: 'softphone.dnd.on.toast', action: () => this.setDnd(false, true) });
      else this.deps.toast({ tone: 'info', key: 'softphone.dnd.off.toast' });
    }
    return ok;
  }

  private async setOwnDnd(on: boolean): Promise<boolean> {
    const before = this.state.ownDnd;
    this.set({ ownDnd: on });
    const result = await this.request('/api/me/status', { method: 'PUT', body: ownStatusBody(on ? 'dnd' : 'available', null) }, readOwnStatus);
    if (!result.ok) {
      this.set({ ownDnd: before });
      return false;
    }
    const dnd = result.data.status === 'dnd';
    const settings = this.state.callSettings;
    this.set({ ownDnd: dnd, ownStatus: result.data, ...(settings ? { callSettings: { ...settings, dnd } } : {}) });
    return true;
  }

  /** null: nothing was tried, the call settings were never read. */
  private async setSettingsDnd(on: boolean): Promise<boolean | null> {
    const before = this.state.callSettings;
    if (!before) return null;
    this.set({ callSettings: { ...before, dnd: on } });
    const result = await this.writeSettings({ ...before, dnd: on });
    this.set({ callSettings: result.ok ? result.data : before });
    return result.ok;
  }

  async setCallWaiting(on: boolean): Promise<boolean> {
    const before = this.state.callSettings;
    if (!before) return false;
    this.set({ callSettings: { ...before, callWaiting: on } });
    const result = await this.writeSettings({ ...before, callWaiting: on });
    this.set({ callSettings: result.ok ? result.data : before });
    if (!result.ok) this.deps.toast({ tone: 'error', key: 'softphone.dnd.saveFailed', retry: () => this.setCallWaiting(on) });
    return result.ok;
  }

  async saveDndSettings(mode: DndMode, destination: string | null): Promise<boolean> {
    const now = this.state.callSettings;
    const change = { dnd: now?.dnd === true, dndMode: mode, dndDestination: mode === 'busy' ? null : destination, callWaiting: now?.callWaiting ?? true };
    const result = await this.writeSettings(change);
    if (result.ok) {
      this.set({ callSettings: result.data });
      this.deps.toast({ tone: 'success', key: 'softphone.dnd.saved' });
    } else if (result.error === 'invalid_destination') this.deps.toast({ tone: 'error', key: 'softphone.dnd.invalidDestination' });
    else this.deps.toast({ tone: 'error', key: 'softphone.dnd.saveFailed', retry: () => this.saveDndSettings(mode, destination) });
    return result.ok;
  }

  async saveForwarding(change: Partial<Forwarding>): Promise<boolean> {
    const result = await this.request('/api/me/forwarding', { method: 'PATCH', body: change }, readForwarding);
    if (result.ok) {
      this.set({ forwarding: result.data });
      this.deps.toast({ tone: 'success', key: 'softphone.forward.saved' });
    } else this.deps.toast({ tone: 'error', key: 'softphone.forward.saveFailed', retry: () => this.saveForwarding(change) });
    return result.ok;
  }

  /** Sets the own status: shown at once, the previous record back on failure; the seat reloads after. */
  async setOwnStatus(status: OwnStatus, until: string | null): Promise<boolean> {
    if (!this.ownStatusOffered) return false;
    const before = this.state.ownStatus;
    this.set({ ownStatus: { status, until } });
    const result = await this.request('/api/me/status', { method: 'PUT', body: ownStatusBody(status, until) }, readOwnStatus);
    if (!result.ok) {
      this.set({ ownStatus: before });
      return false;
    }
    this.set({ ownStatus: result.data });
    await this.reload();
    return true;
  }
}

// The call half of the softphone controller: the legs the window shows, kept in step with the
// host's call table by polling, and every call action. The host's engine owns SIP and media;
// this only mirrors it. Screens read `state` and act only through the methods.
import { failureText, isMicrophoneDenied, readAudioFailure } from '../app/command-errors';
import { readLocal, writeLocal } from '../app/local-store';
import { reminders as pageReminders, type ReminderStore } from '../people/reminders';
import type { SoftphoneBridge } from '../app/softphone-bridge';
import {
  isTerminal,
  parseReply,
  readCallList,
  readHistory,
  readIds,
  userPart,
  type CallSnapshot,
  type HistoryEntry,
  type HistoryOutcome,
  type TransferStatus,
} from './call-records';
import { apiRequest, type FetchLike } from '../app/api-request';
import { untilBeat } from '../app/beat';
import { LIVE_POLL_MS, mergeEffect, readLiveParticipants, runMerge, type Conference, type MergeOutcome } from './conference';
import { dialEnd, historyOutcome, type DialEnd } from './dial-end';
import { readMediaStats, readQualityReport, type CallQualityReport, type MediaStats } from './media-state';
import {
  blindTransfer,
  completeAttended,
  endConsultation,
  startAttended,
  type TransferHost,
  type TransferRecord,
  type TransferResult,
} from './transfer-actions';
import type { CallLeg, CallNotice, LegPhase } from './call-leg';
import { AUDIO_ENDPOINTS_KEY, HISTORY_SEEN_KEY, MIC_GAIN_KEY, VERBOSE_LOG_KEY } from '../app/storage-keys';

export type MicrophoneBlock = { action: 'dial'; target: string; name: string | null } | { action: 'answer'; id: string };

export interface CallState {
  legs: CallLeg[];
  currentId: string | null;
  notice: CallNotice | null;
  micBlock: MicrophoneBlock | null;
  silencedId: string | null;
  history: HistoryEntry[];
  /** Calls that left by a transfer: call id to the transfer's target. */
  transferredCalls: Record<string, TransferRecord>;
  mediaStats: MediaStats | null;
  callQuality: CallQualityReport | null;
  showEncrypted: boolean;
  mediaLabel: string;
  now: number;
  conference: Conference | null;
  /** Merge is offered until the service refuses it with 403. */
  canConference: boolean;
}

export interface CallDeps {
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  /** The provisioning document, for the directory's tenant. */
  provisioning: () => Record<string, unknown> | null;
  /** The service session's bearer token, for the conference room requests. */
  token?: () => string | null;
  fetch?: FetchLike;
  /** The reminder list Recents shows; the page's own unless a test gives one. */
  reminders?: ReminderStore;
}

const INBOUND_POLL_MS = 400;
const INBOUND_BUDGET_MS = 200;
const MIC_GATE_MS = 4000;
const NOTIFICATION_ACTION_WINDOW_MS = 2000;
const NOTIFICATION_ACTION_STEP_MS = 100;

export function currentLeg(state: Pick<CallState, 'legs' | 'currentId'>): CallLeg | null {
  const remembered = state.legs.find((l) => l.id === state.currentId && l.phase !== 'incoming');
  return remembered ?? state.legs.find((l) => l.phase !== 'incoming') ?? null;
}

export function incomingLeg(state: Pick<CallState, 'legs'>): CallLeg | null {
  return state.legs.find((l) => l.phase === 'incoming') ?? null;
}

// How the host words a digit refused because the far end agreed to no telephone-event; its
// other DTMF failures (peer not ready, unknown digit) pass unshown.
const NO_TELEPHONE_EVENT = 'the far end takes no DTMF (no telephone-event)';

function failureReason(failure: unknown): string {
  return readAudioFailure(failure)?.detail ?? failureText(failure);
}

function newLeg(fields: Partial<CallLeg> & Pick<CallLeg, 'id' | 'remote' | 'direction' | 'phase' | 'startedAt'>): CallLeg {
  return {
    sipCallId: null,
    displayName: null,
    department: null,
    answeredAt: null,
    muted: false,
    consultId: null,
    consultTarget: null,
    codec: null,
    inboundTransfer: null,
    transferStatus: null,
    ...fields,
  };
}

export class CallController {
  state: CallState;
  private listeners = new Set<() => void>();
  private settled = new Set<string>();
  private answering = new Set<string>();
  private historyReloaded = new Set<string>();
  /** Calls whose refused digit has been told. */
  private dtmfRefusedIds = new Set<string>();
  private pendingTransfers = new Map<string, TransferRecord>();
  private readonly transfers: TransferHost;
  private pollTimer: unknown = null;
  private statsTimer: unknown = null;
  private statsKey = '';
  private clockTimer: unknown = null;
  private busy = false;
  private registered = false;
  private keepClock = false;
  private disposed = false;
  private merging = false;
  private liveTimer: unknown = null;
  private liveRoom: string | null = null;
  /** Participant controls need a conference controller this system does not have. */
  readonly canControlParticipants = false;

  constructor(
    readonly bridge: SoftphoneBridge | null,
    private readonly deps: CallDeps,
  ) {
    this.state = {
      legs: [],
      currentId: null,
      notice: null,
      micBlock: null,
      silencedId: null,
      history: [],
      transferredCalls: {},
      mediaStats: null,
      callQuality: null,
      showEncrypted: false,
      mediaLabel: 'cleartext-rtp',
      now: deps.now(),
      conference: null,
      canConference: true,
    };
    this.transfers = this.makeTransferHost();
  }

  // ---- state

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get current(): CallLeg | null {
    return currentLeg(this.state);
  }

  get incoming(): CallLeg | null {
    return incomingLeg(this.state);
  }

  get missedCount(): number {
    const seen = Number(readLocal(HISTORY_SEEN_KEY) ?? 0) || 0;
    return this.state.history.filter((e) => e.outcome === 'missed' && e.startedAt * 1000 > seen).length;
  }

  hasCalls(): boolean {
    return this.state.legs.length > 0;
  }

  private set(patch: Partial<CallState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...patch };
    this.afterChange();
    for (const listener of [...this.listeners]) listener();
  }

  private updateLegs(update: (legs: CallLeg[]) => CallLeg[], patch: Partial<CallState> = {}): void {
    this.set({ ...patch, legs: update(this.state.legs) });
  }

  private patchLeg(id: string, patch: Partial<CallLeg>): void {
    this.updateLegs((legs) => legs.map((l) => (l.id === id ? { ...l, ...patch } : l)));
  }

  private removeLeg(id: string): void {
    const wasCurrent = this.current?.id === id;
    const legs = this.state.legs.filter((l) => l.id !== id);
    this.dtmfRefusedIds.delete(id);
    const patch: Partial<CallState> = { legs };
    if (wasCurrent) patch.currentId = legs.find((l) => l.phase !== 'incoming')?.id ?? null;
    if (this.state.silencedId === id) patch.silencedId = null;
    if (this.state.micBlock?.action === 'answer' && this.state.micBlock.id === id) patch.micBlock = null;
    this.set(patch);
  }

  private afterChange(): void {
    const current = this.current;
    const busy = current !== null || this.incoming !== null;
    if (busy !== this.busy) {
      this.busy = busy;
      void this.bridge?.updater.setCallBusy(busy).catch(() => undefined);
    }
    const key = current && (current.phase === 'active' || current.phase === 'held') ? `${current.id}|${current.answeredAt !== null}` : '';
    if (key !== this.statsKey) {
      this.statsKey = key;
      this.restartStats();
    }
    this.updateClock();
    this.followConference();
  }

  // ---- life cycle

  /** Start-up pushes and the first reads. */
  start(): void {
    const bridge = this.bridge;
    if (!bridge) return;
    const gain = Number(readLocal(MIC_GAIN_KEY) ?? 100);
    const percent = Number.isFinite(gain) ? Math.min(200, Math.max(0, Math.round(gain))) : 100;
    void bridge.setMicGain(percent).catch(() => undefined);
    if (readLocal(VERBOSE_LOG_KEY) === 'on') void bridge.setVerboseLogging(true).catch(() => undefined);
    const endpoints = parseReply(readLocal(AUDIO_ENDPOINTS_KEY));
    if (endpoints && typeof endpoints === 'object') {
      const { input, output } = endpoints as Record<string, unknown>;
      const i = typeof input === 'string' && input !== '' ? input : undefined;
      const o = typeof output === 'string' && output !== '' ? output : undefined;
      if (i || o) void bridge.setAudioEndpoints(i, o).catch(() => undefined);
    }
    void this.refreshMediaHonesty();
    void this.reloadHistory();
  }

  dispose(): void {
    this.stopPoll();
    this.stopTimer(this.statsTimer);
    this.stopTimer(this.clockTimer);
    this.stopTimer(this.liveTimer);
    this.statsTimer = null;
    this.clockTimer = null;
    this.liveTimer = null;
    this.disposed = true;
    this.listeners.clear();
  }

  /** Follows the session: the inbound poll runs while registered; the clock ticks while retrying or offline. */
  setSession(flags: { registered: boolean; keepClock: boolean }): void {
    this.keepClock = flags.keepClock;
    if (flags.registered !== this.registered) {
      this.registered = flags.registered;
      if (flags.registered) {
        this.startPoll();
        // A sign-in or a new provisioning may change what the media can claim.
        void this.refreshMediaHonesty();
      } else this.stopPoll();
    }
    this.updateClock();
  }

  /** Sign-out: every leg, notice and block goes. */
  clear(): void {
    this.historyReloaded.clear();
    this.pendingTransfers.clear();
    this.dtmfRefusedIds.clear();
    this.set({ legs: [], currentId: null, notice: null, micBlock: null, silencedId: null, transferredCalls: {}, conference: null });
  }

  async hangupAll(): Promise<void> {
    for (const leg of [...this.state.legs]) {
      if (leg.phase === 'incoming') await this.decline(leg.id);
      else await this.hangup(leg.id);
    }
  }

  private stopTimer(handle: unknown): void {
    if (handle !== null) this.deps.clearTimeout(handle);
  }

  private updateClock(): void {
    const wanted = this.keepClock || this.state.legs.some((l) => l.answeredAt !== null);
    if (wanted && this.clockTimer === null) {
      const tick = () => {
        const now = this.deps.now();
        this.clockTimer = this.deps.setTimeout(tick, untilBeat(now));
        this.set({ now });
      };
      const now = this.deps.now();
      this.clockTimer = this.deps.setTimeout(tick, untilBeat(now));
      this.set({ now });
    } else if (!wanted && this.clockTimer !== null) {
      this.stopTimer(this.clockTimer);
      this.clockTimer = null;
    }
  }

  // ---- polls

  private startPoll(): void {
    if (!this.bridge || this.pollTimer !== null) return;
    const tick = () => {
      this.pollTimer = this.deps.setTimeout(tick, INBOUND_POLL_MS);
      void this.inboundTick();
    };
    this.pollTimer = this.deps.setTimeout(tick, INBOUND_POLL_MS);
  }

  private stopPoll(): void {
    this.stopTimer(this.pollTimer);
    this.pollTimer = null;
  }

  private async inboundTick(): Promise<void> {
    const bridge = this.bridge;
    if (!bridge) return;
    try {
      // The cycle's three commands travel in one message each way: the host runs them in this
      // order, and an idle app's cycle wakes each process once instead of three times. A call
      // list that cannot be read leaves the legs as they are.
      const [poll, idsRead, listRead] = bridge.inboundCycle(INBOUND_BUDGET_MS);
      const [, ids, list] = await Promise.all([poll, idsRead, listRead.then(readCallList).catch(() => null)]);
      const ringing = readIds(ids);
      await this.reconcileWith(list);
      const fresh = ringing.find((id) => !this.state.legs.some((l) => l.id === id));
      if (fresh && !this.incoming && this.state.legs.length < 2 && !this.settled.has(fresh)) {
        const entry = (readCallList(await bridge.callControlJson()) ?? []).find((e) => e.callId === fresh);
        const remote = entry?.remote ?? '';
        const hit = remote !== '' ? await this.resolveDirectoryHit(remote) : { displayName: null, department: null };
        if (!this.state.legs.some((l) => l.id === fresh) && !this.settled.has(fresh)) {
          const leg = newLeg({
            id: fresh,
            sipCallId: entry?.sipCallId ? entry.sipCallId : null,
            remote,
            displayName: entry?.displayName ?? hit.displayName,
            department: hit.department,
            direction: 'inbound',
            phase: 'incoming',
            startedAt: this.deps.now(),
          });
          this.updateLegs((legs) => [...legs, leg]);
        }
      }
      const gone = this.state.legs.find(
        (l) => l.phase === 'incoming' && !l.id.startsWith('in-') && !ringing.includes(l.id) && !this.answering.has(l.id),
      );
      if (gone) await this.callerGaveUp(gone.id);
    } catch {
      // A failed tick changes nothing; the next one tries again.
    }
  }

  private async reconcile(): Promise<void> {
    const bridge = this.bridge;
    if (!bridge) return;
    let list: CallSnapshot[] | null;
    try {
      list = readCallList(await bridge.callControlJson());
    } catch {
      return;
    }
    await this.reconcileWith(list);
  }

  private async reconcileWith(list: CallSnapshot[] | null): Promise<void> {
    if (!list) return;
    const byId = new Map(list.map((e) => [e.callId, e]));
    const remove = new Set<string>();
    let reloadHistory = false;

    for (const leg of this.state.legs) {
      if (leg.phase === 'incoming' || this.settled.has(leg.id)) continue;
      const entry = byId.get(leg.id);
      const finished = entry ? entry.state === 'ended' && isTerminal(entry) : leg.phase === 'active' || leg.phase === 'held';
      if (!finished) continue;
      this.settled.add(leg.id);
      remove.add(leg.id);
      const outcome: HistoryOutcome = leg.answeredAt !== null ? 'completed' : leg.direction === 'inbound' ? 'missed' : 'failed';
      void this.record({ ...leg, sipCallId: entry?.sipCallId || leg.sipCallId }, outcome).catch(() => undefined);
    }

    for (const entry of list) {
      if (entry.state !== 'active' && entry.state !== 'held') continue;
      if (entry.direction !== 'inbound' || entry.parentCallId) continue;
      const id = entry.callId;
      if (this.state.legs.some((l) => l.id === id) || this.settled.has(id) || this.answering.has(id)) continue;
      const hit = await this.resolveDirectoryHit(entry.remote ?? '');
      if (this.state.legs.some((l) => l.id === id) || this.settled.has(id)) continue;
      const now = this.deps.now();
      const leg = newLeg({
        id,
        sipCallId: entry.sipCallId || null,
        remote: entry.remote ?? '',
        displayName: entry.displayName ?? hit.displayName,
        department: hit.department,
        direction: 'inbound',
        phase: entry.state === 'held' ? 'held' : 'active',
        startedAt: now,
        answeredAt: now,
        muted: entry.muted === true,
        codec: entry.codec ?? null,
      });
      this.updateLegs((legs) => [...legs, leg], leg.phase === 'active' ? { currentId: id } : {});
    }

    for (const entry of list) {
      if (!entry.transferStatus) continue;
      if (entry.transferStatus.status === 'succeeded') {
        const ids = [entry.callId, entry.parentCallId, entry.consultCallId].filter((x): x is string => typeof x === 'string' && x !== '');
        const record = ids.map((id) => this.pendingTransfers.get(id)).find((r) => r !== undefined);
        const missing = record ? ids.filter((id) => !this.state.transferredCalls[id]) : [];
        if (record && missing.length > 0) {
          const transferredCalls = { ...this.state.transferredCalls };
          for (const id of missing) transferredCalls[id] = record;
          this.set({ transferredCalls });
        }
      }
      if (isTerminal(entry)) remove.add(entry.callId);
      if (entry.state === 'ended' && entry.transferStatus.status !== 'pending' && !this.historyReloaded.has(entry.callId)) {
        this.historyReloaded.add(entry.callId);
        reloadHistory = true;
      }
    }

    const changed = (leg: CallLeg, entry: CallSnapshot): boolean =>
      (!!entry.sipCallId && entry.sipCallId !== leg.sipCallId) ||
      (entry.codec ?? null) !== leg.codec ||
      JSON.stringify(entry.inboundTransfer ?? null) !== JSON.stringify(leg.inboundTransfer) ||
      (entry.transferStatus != null && JSON.stringify(entry.transferStatus) !== JSON.stringify(leg.transferStatus)) ||
      (typeof entry.muted === 'boolean' && entry.muted !== leg.muted) ||
      ((entry.state === 'active' || entry.state === 'held') && entry.state !== leg.phase && leg.phase !== 'incoming');
    const legs = this.state.legs;
    if (legs.some((l) => remove.has(l.id)) || legs.some((l) => byId.has(l.id) && changed(l, byId.get(l.id) as CallSnapshot))) {
      const now = this.deps.now();
      const wasCurrent = this.current?.id;
      const next = legs
        .filter((l) => !remove.has(l.id))
        .map((l) => {
          const e = byId.get(l.id);
          if (!e) return l;
          const phase: LegPhase = l.phase !== 'incoming' && (e.state === 'active' || e.state === 'held') ? e.state : l.phase;
          return {
            ...l,
            sipCallId: e.sipCallId || l.sipCallId,
            codec: e.codec ?? null,
            inboundTransfer: e.inboundTransfer ?? null,
            transferStatus: e.transferStatus ?? l.transferStatus,
            muted: typeof e.muted === 'boolean' ? e.muted : l.muted,
            phase,
            answeredAt: phase === 'active' && l.answeredAt === null ? now : l.answeredAt,
          };
        });
      const patch: Partial<CallState> = { legs: next };
      if (wasCurrent && remove.has(wasCurrent)) patch.currentId = null;
      this.set(patch);
    }
    if (reloadHistory) await this.reloadHistory();
  }

  private restartStats(): void {
    this.stopTimer(this.statsTimer);
    this.statsTimer = null;
    if (!this.statsKey) {
      if (this.state.mediaStats !== null || this.state.callQuality !== null) this.set({ mediaStats: null, callQuality: null });
      return;
    }
    const id = this.statsKey.split('|')[0] ?? '';
    const key = this.statsKey;
    const tick = async () => {
      if (this.statsKey !== key || !this.bridge) return;
      // Read at the start of the beat, so the figures and the timer change in one frame.
      this.statsTimer = this.deps.setTimeout(() => void tick(), untilBeat(this.deps.now()));
      // Both questions go out in one message and their answers change the state once: each
      // change redraws the call screen, and each message wakes the host and the web view again.
      const [statsRead, reportRead] = this.bridge.callFigures(id);
      const [stats, report] = await Promise.allSettled([
        (async () => readMediaStats(parseReply(await statsRead)))(),
        (async () => readQualityReport(parseReply(await reportRead)))(),
      ]);
      if (this.statsKey !== key) return;
      // An unreadable reading keeps the last one; an unreadable report shows none.
      const patch: Partial<CallState> = { callQuality: report.status === 'fulfilled' ? report.value : null };
      if (stats.status === 'fulfilled') patch.mediaStats = stats.value;
      this.set(patch);
    };
    this.statsTimer = this.deps.setTimeout(() => void tick(), 0);
  }

  // ---- shared steps

  async resolveDirectoryHit(remote: string): Promise<{ displayName: string | null; department: string | null }> {
    const none = { displayName: null, department: null };
    const prov = this.deps.provisioning();
    if (!prov || !this.bridge) return none;
    const query = /^sips?:/i.test(remote.trim()) ? userPart(remote) : remote.trim();
    try {
      const request = JSON.stringify({ query, tenantId: prov.realm, limit: 5, dialableOnly: true });
      const parsed = parseReply(await this.bridge.searchDirectoryJson(request));
      const entries = parsed && typeof parsed === 'object' ? (parsed as { entries?: unknown }).entries : null;
      if (!Array.isArray(entries)) return none;
      const hit = (entries as Record<string, unknown>[]).find((e) => e && (e.number === query || e.extension === query));
      if (!hit) return none;
      const name = typeof hit.displayName === 'string' ? hit.displayName : typeof hit.display_name === 'string' ? hit.display_name : null;
      return { displayName: name, department: typeof hit.department === 'string' ? hit.department : null };
    } catch {
      return none;
    }
  }

  private async record(leg: CallLeg, outcome: HistoryOutcome, sipCallId?: string | null): Promise<void> {
    const bridge = this.bridge;
    if (!bridge) return;
    let known = sipCallId ?? leg.sipCallId;
    if (!known) {
      try {
        known = (readCallList(await bridge.callControlJson()) ?? []).find((e) => e.callId === leg.id)?.sipCallId || null;
      } catch {
        known = null;
      }
    }
    const now = this.deps.now();
    const entry: HistoryEntry = {
      id: `${leg.id}-${outcome}`,
      remote: userPart(leg.remote),
      displayName: leg.displayName,
      direction: leg.direction,
      outcome,
      startedAt: Math.floor(leg.startedAt / 1000),
      durationSecs: leg.answeredAt === null ? 0 : Math.max(0, Math.floor((now - leg.answeredAt) / 1000)),
      sipCallId: known || leg.id,
    };
    await bridge.recordHistoryJson(JSON.stringify(entry));
    await this.reloadHistory();
  }

  /**
   * The host records a dial that failed after its INVITE went out, under the call's SIP
   * Call-ID. Our own record of that leg carries the same Call-ID, so the list counts the
   * attempt once and keeps our outcome word (read from the failure text). The host's record
   * is the newest outbound entry to that party since the leg began whose Call-ID no other
   * entry holds yet; none when the dial failed before any request.
   */
  private async engineRecordOfFailedDial(leg: CallLeg): Promise<string | null> {
    let entries: HistoryEntry[] | null;
    try {
      entries = readHistory(await this.bridge?.historyJson());
    } catch {
      return null;
    }
    if (!entries) return null;
    const party = userPart(leg.remote);
    const since = Math.floor(leg.startedAt / 1000);
    const held = (callId: string) => entries.filter((e) => e.sipCallId === callId).length > 1;
    const hit = entries.find(
      (e) => e.direction === 'outbound' && typeof e.sipCallId === 'string' && e.sipCallId !== '' && userPart(e.remote) === party && e.startedAt >= since && !held(e.sipCallId),
    );
    return hit ? hit.sipCallId : null;
  }

  async reloadHistory(): Promise<void> {
    if (!this.bridge) return;
    try {
      const entries = readHistory(await this.bridge.historyJson());
      if (entries) this.set({ history: entries });
    } catch {
      // The list stays as it was.
    }
  }

  private async refreshMediaHonesty(): Promise<void> {
    const bridge = this.bridge;
    if (!bridge) return;
    try {
      const show = await bridge.mayShowEncryptedIndicator();
      const label = await bridge.mediaSecurityLabel();
      this.set({ showEncrypted: show === true, mediaLabel: typeof label === 'string' && label !== '' ? label : this.state.mediaLabel });
    } catch {
      // Keep what was shown.
    }
  }

  /** Asks for the microphone; true when the action may go on. */
  private async microphoneGate(block: MicrophoneBlock): Promise<boolean> {
    const bridge = this.bridge;
    if (!bridge) return false;
    let answer: unknown;
    let timer: unknown = null;
    try {
      answer = await Promise.race([
        bridge.microphoneAccess(true),
        new Promise((resolve) => {
          timer = this.deps.setTimeout(() => resolve('pending'), MIC_GATE_MS);
        }),
      ]);
    } catch {
      return false;
    } finally {
      this.stopTimer(timer);
    }
    if (answer === 'denied' || answer === 'pending') {
      this.set({ micBlock: block });
      return false;
    }
    if (this.state.micBlock) this.set({ micBlock: null });
    return true;
  }

  private async holdActive(except: string): Promise<void> {
    for (const leg of this.state.legs) {
      if (leg.id === except || leg.phase !== 'active') continue;
      try {
        await this.bridge?.hold(leg.id);
      } catch {
        // The other leg's hold failure is not the user's action.
      }
      this.patchLeg(leg.id, { phase: 'held' });
    }
  }

  get reminders(): ReminderStore {
    return this.deps.reminders ?? pageReminders;
  }

  private removeReminders(number: string): void {
    this.reminders.dismiss(userPart(number));
  }

  // ---- actions

  async dial(rawTarget: string, name?: string | null): Promise<void> {
    const target = rawTarget.trim();
    const bridge = this.bridge;
    if (!bridge || target === '' || this.state.legs.length >= 2) return;
    if (!(await this.microphoneGate({ action: 'dial', target, name: name ?? null }))) return;
    if (this.state.legs.length >= 2) return;
    this.set({ notice: null });
    const displayName = name ?? (await this.resolveDirectoryHit(target)).displayName;
    await this.holdActive('');
    const pendingId = `pending-${this.deps.now()}`;
    const leg = newLeg({ id: pendingId, remote: target, displayName, direction: 'outbound', phase: 'dialing', startedAt: this.deps.now() });
    this.updateLegs((legs) => [...legs, leg], { currentId: pendingId });
    let callId: string;
    try {
      callId = String(await bridge.dial(target, pendingId));
    } catch (failure) {
      if (this.settled.has(pendingId)) return;
      this.removeLeg(pendingId);
      if (isMicrophoneDenied(failure)) {
        this.set({ micBlock: { action: 'dial', target, name: displayName } });
        await this.record(leg, 'failed').catch(() => undefined);
        return;
      }
      const reason = failureReason(failure);
      const end = dialEnd(reason);
      this.set({ notice: { kind: 'callFailed', target, name: displayName, reason, end } });
      const engineCallId = await this.engineRecordOfFailedDial(leg);
      await this.record(leg, historyOutcome(end), engineCallId).catch(() => undefined);
      return;
    }
    if (this.settled.has(pendingId)) {
      this.settled.delete(pendingId);
      await bridge.hangup(callId).catch(() => undefined);
      return;
    }
    const now = this.deps.now();
    this.updateLegs((legs) => legs.map((l) => (l.id === pendingId ? { ...l, id: callId, phase: 'active' as const, answeredAt: now } : l)), {
      currentId: callId,
    });
    this.removeReminders(target);
    void this.refreshMediaHonesty();
  }

  async answer(id: string): Promise<void> {
    const bridge = this.bridge;
    const leg = this.state.legs.find((l) => l.id === id);
    if (!bridge || !leg) return;
    this.answering.add(id);
    try {
      if (!(await this.microphoneGate({ action: 'answer', id }))) return;
      await this.holdActive(id);
      try {
        await bridge.answer(id);
      } catch (failure) {
        this.removeLeg(id);
        if (isMicrophoneDenied(failure)) this.set({ micBlock: { action: 'answer', id } });
        else this.set({ notice: { kind: 'callFailed', target: userPart(leg.remote), name: leg.displayName, reason: failureReason(failure) } });
        return;
      }
      const now = this.deps.now();
      this.patchLeg(id, { phase: 'active', answeredAt: now });
      this.set({ currentId: id, silencedId: this.state.silencedId === id ? null : this.state.silencedId });
      void this.refreshMediaHonesty();
    } finally {
      this.answering.delete(id);
    }
  }

  async decline(id: string): Promise<void> {
    const leg = this.state.legs.find((l) => l.id === id);
    if (!leg) return;
    this.settled.add(id);
    await this.bridge?.reject(id, 603, 'user_declined').catch(() => undefined);
    this.removeLeg(id);
    this.set({ micBlock: null });
    await this.record(leg, 'rejected').catch(() => undefined);
  }

  async remind(id: string): Promise<void> {
    const leg = this.state.legs.find((l) => l.id === id);
    if (!leg) return;
    await this.decline(id);
    this.reminders.add(userPart(leg.remote), leg.displayName, this.deps.now());
  }

  dismissReminder(number: string): void {
    this.removeReminders(number);
  }

  silence(id: string): void {
    this.set({ silencedId: id });
  }

  dismissNotice(): void {
    if (this.state.notice) this.set({ notice: null });
  }

  dismissMicBlock(): void {
    if (this.state.micBlock) this.set({ micBlock: null });
  }

  /** The caller gave up before anyone answered (also the automation cancel). */
  async callerGaveUp(id: string): Promise<void> {
    const leg = this.state.legs.find((l) => l.id === id && l.phase === 'incoming');
    if (!leg || this.settled.has(id) || this.answering.has(id)) return;
    this.settled.add(id);
    try {
      await this.record(leg, 'missed');
    } catch {
      // The leg goes all the same.
    } finally {
      this.removeLeg(id);
    }
  }

  async hangup(id: string): Promise<void> {
    const leg = this.state.legs.find((l) => l.id === id);
    if (!leg) return;
    if (this.state.conference) {
      await this.leaveConference(leg);
      return;
    }
    this.settled.add(id);
    const parent = this.state.legs.find((l) => l.consultId === id);
    if (parent) {
      await this.bridge?.hangup(id).catch(() => undefined);
      this.removeLeg(id);
      this.patchLeg(parent.id, { consultId: null, consultTarget: null });
      await this.bridge?.resume(parent.id).catch(() => undefined);
      this.patchLeg(parent.id, { phase: 'active' });
      this.set({ currentId: parent.id });
      await this.record(leg, leg.answeredAt !== null ? 'completed' : 'cancelled').catch(() => undefined);
      return;
    }
    if (leg.consultId) {
      this.settled.add(leg.consultId);
      await this.bridge?.hangup(leg.consultId).catch(() => undefined);
      this.removeLeg(leg.consultId);
    }
    const outcome: HistoryOutcome = leg.answeredAt !== null ? 'completed' : leg.direction === 'inbound' ? 'rejected' : 'cancelled';
    // A dial's hang-up is recorded at once; the host stops the dial and it then fails with
    // "call cancelled", which the dial treats as the end of this already settled leg.
    const sent = this.bridge?.hangup(id).catch(() => undefined);
    this.removeLeg(id);
    if (leg.phase === 'dialing') {
      await this.record(leg, outcome).catch(() => undefined);
      await sent;
      return;
    }
    await sent;
    await this.record(leg, outcome).catch(() => undefined);
  }

  async toggleMute(id: string): Promise<void> {
    const leg = this.state.legs.find((l) => l.id === id);
    if (!leg || !this.bridge) return;
    const muted = !leg.muted;
    await this.bridge.mute(id, muted);
    this.patchLeg(id, { muted });
  }

  async toggleHold(id: string): Promise<void> {
    const leg = this.state.legs.find((l) => l.id === id);
    const bridge = this.bridge;
    if (!leg || !bridge) return;
    if (leg.phase !== 'held') {
      await bridge.hold(id);
      this.patchLeg(id, { phase: 'held' });
      return;
    }
    for (const other of this.state.legs) {
      if (other.id === id || other.phase !== 'active') continue;
      try {
        await bridge.hold(other.id);
      } catch (failure) {
        this.set({ notice: { kind: 'holdFailed', target: userPart(other.remote), name: other.displayName, reason: failureText(failure) } });
        return;
      }
      this.patchLeg(other.id, { phase: 'held' });
    }
    await bridge.resume(id);
    this.patchLeg(id, { phase: 'active' });
    this.set({ currentId: id });
  }

  async swap(): Promise<void> {
    const held = this.state.legs.find((l) => l.phase === 'held');
    if (held) await this.toggleHold(held.id);
  }

  /** A refusal for want of telephone-event becomes a notice, once per call: every key after it would only repeat it. */
  async sendDtmf(id: string, digit: string): Promise<void> {
    if (!this.bridge) return;
    try {
      await this.bridge.sendDtmf(id, digit);
    } catch (failure) {
      const reason = failureText(failure);
      if (!reason.startsWith(NO_TELEPHONE_EVENT)) throw failure;
      const leg = this.state.legs.find((l) => l.id === id);
      if (!leg || this.dtmfRefusedIds.has(id)) return;
      this.dtmfRefusedIds.add(id);
      this.set({ notice: { kind: 'dtmfRefused', target: userPart(leg.remote), name: leg.displayName, reason } });
    }
  }

  // ---- transfers

  private makeTransferHost(): TransferHost {
    return {
      bridge: this.bridge,
      now: () => this.deps.now(),
      sleep: (ms) => new Promise((resolve) => this.deps.setTimeout(resolve, ms)),
      leg: (id) => this.state.legs.find((l) => l.id === id) ?? null,
      keepPending: (id, record) => this.pendingTransfers.set(id, record),
      confirmPending: (ids) => {
        const transferredCalls = { ...this.state.transferredCalls };
        for (const id of ids) {
          const record = this.pendingTransfers.get(id);
          if (record) transferredCalls[id] = record;
          this.pendingTransfers.delete(id);
        }
        this.set({ transferredCalls });
      },
      settle: (id) => this.settled.add(id),
      removeLeg: (id) => this.removeLeg(id),
      patchLeg: (id, patch) => this.patchLeg(id, patch),
      addLeg: (leg) => this.updateLegs((legs) => [...legs, leg]),
      setCurrent: (id) => this.set({ currentId: id }),
      reconcile: () => this.reconcile(),
      notice: (notice) => this.set({ notice }),
      directory: (target) => this.resolveDirectoryHit(target),
    };
  }

  blindTransfer(id: string, target: string, name: string | null = null): Promise<TransferResult | null> {
    return blindTransfer(this.transfers, id, target, name);
  }

  startAttended(id: string, target: string): Promise<void> {
    return startAttended(this.transfers, id, target);
  }

  completeAttended(id: string): Promise<TransferResult | null> {
    return completeAttended(this.transfers, id);
  }

  cancelAttended(id: string): Promise<void> {
    return endConsultation(this.transfers, id);
  }

  // ---- automation

  /** A simulated incoming call, told to the host and shown like a real one. */
  async presentIncoming(remote: string, displayName: string | null): Promise<void> {
    const bridge = this.bridge;
    if (!bridge) return;
    const id = `in-${this.deps.now().toString(36)}`;
    await bridge.noteInbound(id, remote);
    await bridge.desktopNotifyIncoming(id, remote, displayName);
    const hit = await this.resolveDirectoryHit(remote);
    const leg = newLeg({
      id,
      remote,
      displayName: displayName ?? hit.displayName,
      department: hit.department,
      direction: 'inbound',
      phase: 'incoming',
      startedAt: this.deps.now(),
    });
    this.updateLegs((legs) => [...legs.filter((l) => l.phase !== 'incoming'), leg]);
  }

  /** The presented call ends unanswered, as when a caller gives up. */
  async cancelPresented(): Promise<void> {
    const leg = this.incoming;
    if (leg) await this.callerGaveUp(leg.id);
  }

  /** Moves the answer time of every answered leg that many seconds back. */
  ageCalls(seconds: number): void {
    if (!Number.isFinite(seconds)) return;
    const at = this.deps.now() - seconds * 1000;
    this.updateLegs((legs) => legs.map((l) => (l.answeredAt !== null ? { ...l, answeredAt: at } : l)));
  }

  // ---- conference

  /** Merge is offered with two legs that are not ringing, no conference, no dial and no consultation. */
  get mergeOffered(): boolean {
    const st = this.state;
    const current = this.current;
    return (
      st.canConference &&
      this.deps.provisioning() !== null &&
      st.legs.filter((l) => l.phase !== 'incoming').length >= 2 &&
      st.conference === null &&
      current?.phase !== 'dialing' &&
      !st.legs.some((l) => l.consultId !== null)
    );
  }

  async merge(): Promise<MergeOutcome | null> {
    const bridge = this.bridge;
    const token = this.deps.token?.() ?? null;
    const prov = this.deps.provisioning();
    const legs = this.state.legs.filter((l) => l.phase === 'active' || l.phase === 'held').slice(0, 2);
    if (!bridge || this.merging || legs.length < 2 || !token || !prov) return null;
    this.merging = true;
    try {
      const outcome = await runMerge(
        {
          bridge: { callControlJson: () => bridge.callControlJson(), dial: (t) => bridge.dial(t), transfer: (c, t) => bridge.transfer(c, t), hangup: (c) => bridge.hangup(c) },
          realm: typeof prov.realm === 'string' ? prov.realm : '',
          now: () => this.deps.now(),
          sleep: (ms) => new Promise((resolve) => this.deps.setTimeout(resolve, ms)),
          createRoom: () => apiRequest(token, '/api/softphone/calls/merge', { method: 'POST', body: { parties: 2 } }, (b) => b, this.deps.fetch),
          settle: (id, moving) => (moving ? this.settled.add(id) : this.settled.delete(id)),
        },
        legs.map((l) => l.id),
      );
      this.applyMerge(outcome, legs);
      return outcome;
    } finally {
      this.merging = false;
    }
  }

  private applyMerge(outcome: MergeOutcome, legs: CallLeg[]): void {
    const now = this.deps.now();
    const effect = mergeEffect(
      outcome,
      legs.map((l) => ({ id: l.id, remote: l.remote, displayName: l.displayName, remoteUser: userPart(l.remote) })),
      now,
    );
    if (effect.withdraw) {
      this.set({ canConference: false });
      return;
    }
    if (effect.moderatorCallId !== null) {
      const moderator = newLeg({ id: effect.moderatorCallId, remote: '', direction: 'outbound', phase: 'active', startedAt: now, answeredAt: now });
      const kept = this.state.legs.filter((l) => !effect.moved.includes(l.id) && l.id !== moderator.id);
      this.set({ legs: [...kept, moderator], currentId: moderator.id, ...(effect.conference ? { conference: effect.conference } : {}) });
    }
    if (effect.failure) {
      const { leg, reason } = effect.failure;
      this.set({ notice: { kind: 'callFailed', target: leg.remoteUser, name: leg.displayName, reason } });
    }
  }

  /** Hanging up in a conference leaves it: every leg that is not ringing goes. */
  private async leaveConference(leg: CallLeg): Promise<void> {
    const leaving = this.state.legs.filter((l) => l.phase !== 'incoming');
    for (const l of leaving) this.settled.add(l.id);
    for (const l of leaving) await this.bridge?.hangup(l.id).catch(() => undefined);
    const legs = this.state.legs.filter((l) => l.phase === 'incoming');
    this.set({ legs, currentId: null, conference: null });
    await this.record(leg, 'completed').catch(() => undefined);
  }

  /** The live participant list follows the room while a conference exists. */
  private followConference(): void {
    const roomId = this.state.conference?.roomId ?? null;
    if (roomId === this.liveRoom) return;
    this.stopTimer(this.liveTimer);
    this.liveTimer = null;
    this.liveRoom = roomId;
    if (roomId === null) return;
    const tick = async () => {
      if (this.liveRoom !== roomId) return;
      this.liveTimer = this.deps.setTimeout(() => void tick(), LIVE_POLL_MS);
      const token = this.deps.token?.() ?? null;
      if (!token) return;
      const path = `/api/softphone/calls/merge/${encodeURIComponent(roomId)}/live`;
      const result = await apiRequest(token, path, {}, readLiveParticipants, this.deps.fetch);
      const conference = this.state.conference;
      if (result.ok && result.data.length > 0 && conference && conference.roomId === roomId && this.liveRoom === roomId) {
        this.set({ conference: { ...conference, participants: result.data } });
      }
    };
    void tick();
  }

  /**
   * A notification's answer or decline can arrive before the inbound poll has found the call:
   * it waits for the leg for a short while and is dropped after that.
   */
  applyNotificationAction(action: 'answer' | 'decline', id: string): void {
    const deadline = this.deps.now() + NOTIFICATION_ACTION_WINDOW_MS;
    const attempt = () => {
      if (this.disposed) return;
      if (this.state.legs.some((l) => l.id === id && l.phase === 'incoming')) {
        void (action === 'answer' ? this.answer(id) : this.decline(id));
        return;
      }
      if (this.deps.now() < deadline) this.deps.setTimeout(attempt, NOTIFICATION_ACTION_STEP_MS);
    };
    attempt();
  }
}

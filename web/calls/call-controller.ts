// The call half of the softphone controller: the legs the window shows, kept in step with the
// host's call table by polling, and every call action. The host's engine owns SIP and media;
// this only mirrors it. Screens read `state` and act only through the methods; each concern's
// steps live in their own file beside this one.
import { readLocal } from '../app/local-store';
import type { ReminderStore } from '../people/reminders';
import type { SoftphoneBridge } from '../app/softphone-bridge';
import { parseReply } from './call-records';
import type { MergeOutcome } from './conference';
import { blindTransfer, completeAttended, endConsultation, startAttended, type TransferHost, type TransferResult } from './transfer-actions';
import type { CallLeg } from './call-leg';
import { AUDIO_ENDPOINTS_KEY, HISTORY_SEEN_KEY, MIC_GAIN_KEY, VERBOSE_LOG_KEY } from '../app/storage-keys';
import { currentLeg, incomingLeg, type CallDeps, type CallState } from './call-state';
import { CallStore } from './call-store';
import { refreshMediaHonesty, reloadHistory, removeReminders, reminders, resolveDirectoryHit } from './call-steps';
import { InboundPoll } from './call-list-sync';
import { CallFigures } from './call-figures';
import { ConferenceFlow } from './conference-flow';
import { dial } from './dial-flow';
import { answer, applyNotificationAction, callerGaveUp, decline, presentIncoming, remind } from './incoming-calls';
import { hangup, sendDtmf, swap, toggleHold, toggleMute } from './in-call-actions';
import { transferHost } from './transfer-host';

// The screens import the state's reading helpers from here, beside the controller.
export { currentLeg, incomingLeg, type CallState } from './call-state';

export class CallController {
  private readonly calls: CallStore;
  private readonly poll: InboundPoll;
  private readonly figures: CallFigures;
  private readonly conference: ConferenceFlow;
  private readonly transfers: TransferHost;
  private busy = false;
  private registered = false;
  /** Participant controls need a conference controller this system does not have. */
  readonly canControlParticipants = false;

  constructor(
    readonly bridge: SoftphoneBridge | null,
    deps: CallDeps,
  ) {
    this.calls = new CallStore(bridge, deps);
    this.poll = new InboundPoll(this.calls);
    this.figures = new CallFigures(this.calls);
    this.conference = new ConferenceFlow(this.calls);
    this.transfers = transferHost(this.calls);
    this.calls.afterChange = () => this.afterChange();
  }

  // ---- state

  get state(): CallState {
    return this.calls.state;
  }

  subscribe(listener: () => void): () => void {
    this.calls.listeners.add(listener);
    return () => this.calls.listeners.delete(listener);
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

  private afterChange(): void {
    const current = this.current;
    const busy = current !== null || this.incoming !== null;
    if (busy !== this.busy) {
      this.busy = busy;
      void this.bridge?.updater.setCallBusy(busy).catch(() => undefined);
    }
    this.figures.follow(current);
    this.conference.follow();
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
    void refreshMediaHonesty(this.calls);
    void this.reloadHistory();
  }

  dispose(): void {
    this.poll.stop();
    this.figures.dispose();
    this.conference.dispose();
    this.calls.disposed = true;
    this.calls.listeners.clear();
  }

  /** Follows the session: the inbound poll runs while registered; the clock ticks while retrying or offline. */
  setSession(flags: { registered: boolean; keepClock: boolean }): void {
    this.figures.keepClock = flags.keepClock;
    if (flags.registered !== this.registered) {
      this.registered = flags.registered;
      if (flags.registered) {
        this.poll.start();
        // A sign-in or a new provisioning may change what the media can claim.
        void refreshMediaHonesty(this.calls);
      } else this.poll.stop();
    }
    this.figures.updateClock();
  }

  /** Sign-out: every leg, notice and block goes. */
  clear(): void {
    this.calls.historyReloaded.clear();
    this.calls.pendingTransfers.clear();
    this.calls.dtmfRefusedIds.clear();
    this.calls.set({ legs: [], currentId: null, notice: null, micBlock: null, silencedId: null, transferredCalls: {}, conference: null });
  }

  async hangupAll(): Promise<void> {
    for (const leg of [...this.state.legs]) {
      if (leg.phase === 'incoming') await this.decline(leg.id);
      else await this.hangup(leg.id);
    }
  }

  // ---- shared steps

  resolveDirectoryHit(remote: string): Promise<{ displayName: string | null; department: string | null }> {
    return resolveDirectoryHit(this.calls, remote);
  }

  reloadHistory(): Promise<void> {
    return reloadHistory(this.calls);
  }

  get reminders(): ReminderStore {
    return reminders(this.calls);
  }

  // ---- actions

  dial(rawTarget: string, name?: string | null): Promise<void> {
    return dial(this.calls, rawTarget, name);
  }

  answer(id: string): Promise<void> {
    return answer(this.calls, id);
  }

  decline(id: string): Promise<void> {
    return decline(this.calls, id);
  }

  remind(id: string): Promise<void> {
    return remind(this.calls, id);
  }

  dismissReminder(number: string): void {
    removeReminders(this.calls, number);
  }

  silence(id: string): void {
    this.calls.set({ silencedId: id });
  }

  dismissNotice(): void {
    if (this.state.notice) this.calls.set({ notice: null });
  }

  dismissMicBlock(): void {
    if (this.state.micBlock) this.calls.set({ micBlock: null });
  }

  /** The caller gave up before anyone answered (also the automation cancel). */
  callerGaveUp(id: string): Promise<void> {
    return callerGaveUp(this.calls, id);
  }

  hangup(id: string): Promise<void> {
    return hangup(this.calls, id);
  }

  toggleMute(id: string): Promise<void> {
    return toggleMute(this.calls, id);
  }

  toggleHold(id: string): Promise<void> {
    return toggleHold(this.calls, id);
  }

  swap(): Promise<void> {
    return swap(this.calls);
  }

  /** A refusal for want of telephone-event becomes a notice, once per call: every key after it would only repeat it. */
  sendDtmf(id: string, digit: string): Promise<void> {
    return sendDtmf(this.calls, id, digit);
  }

  // ---- transfers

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
  presentIncoming(remote: string, displayName: string | null): Promise<void> {
    return presentIncoming(this.calls, remote, displayName);
  }

  /** The presented call ends unanswered, as when a caller gives up. */
  async cancelPresented(): Promise<void> {
    const leg = this.incoming;
    if (leg) await this.callerGaveUp(leg.id);
  }

  /** Moves the answer time of every answered leg that many seconds back. */
  ageCalls(seconds: number): void {
    if (!Number.isFinite(seconds)) return;
    const at = this.calls.deps.now() - seconds * 1000;
    this.calls.updateLegs((legs) => legs.map((l) => (l.answeredAt !== null ? { ...l, answeredAt: at } : l)));
  }

  // ---- conference

  /** Merge is offered with two legs that are not ringing, no conference, no dial and no consultation. */
  get mergeOffered(): boolean {
    return this.conference.mergeOffered;
  }

  merge(): Promise<MergeOutcome | null> {
    return this.conference.merge();
  }

  /**
   * A notification's answer or decline can arrive before the inbound poll has found the call:
   * it waits for the leg for a short while and is dropped after that.
   */
  applyNotificationAction(action: 'answer' | 'decline', id: string): void {
    applyNotificationAction(this.calls, action, id);
  }
}

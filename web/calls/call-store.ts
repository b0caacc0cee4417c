// The state the call screens read and the bookkeeping every call flow shares: which legs are
// settled, being answered, or moved away by a transfer. Every change goes through `set`, which
// runs the controller's follow-ups and then tells the screens.
import type { SoftphoneBridge } from '../app/softphone-bridge';
import type { CallLeg } from './call-leg';
import { currentLeg, emptyCallState, incomingLeg, type CallDeps, type CallState } from './call-state';
import type { TransferRecord } from './transfer-actions';

export class CallStore {
  state: CallState;
  disposed = false;
  /** Runs after every change, before the listeners hear of it. */
  afterChange: () => void = () => undefined;
  readonly listeners = new Set<() => void>();
  /** Legs this page has ended or recorded: the call list no longer moves them. */
  readonly settled = new Set<string>();
  readonly answering = new Set<string>();
  readonly historyReloaded = new Set<string>();
  /** Calls whose refused digit has been told. */
  readonly dtmfRefusedIds = new Set<string>();
  readonly pendingTransfers = new Map<string, TransferRecord>();

  constructor(
    readonly bridge: SoftphoneBridge | null,
    readonly deps: CallDeps,
  ) {
    this.state = emptyCallState(deps.now());
  }

  get current(): CallLeg | null {
    return currentLeg(this.state);
  }

  get incoming(): CallLeg | null {
    return incomingLeg(this.state);
  }

  set(patch: Partial<CallState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...patch };
    this.afterChange();
    for (const listener of [...this.listeners]) listener();
  }

  updateLegs(update: (legs: CallLeg[]) => CallLeg[], patch: Partial<CallState> = {}): void {
    this.set({ ...patch, legs: update(this.state.legs) });
  }

  patchLeg(id: string, patch: Partial<CallLeg>): void {
    this.updateLegs((legs) => legs.map((l) => (l.id === id ? { ...l, ...patch } : l)));
  }

  removeLeg(id: string): void {
    const wasCurrent = this.current?.id === id;
    const legs = this.state.legs.filter((l) => l.id !== id);
    this.dtmfRefusedIds.delete(id);
    const patch: Partial<CallState> = { legs };
    if (wasCurrent) patch.currentId = legs.find((l) => l.phase !== 'incoming')?.id ?? null;
    if (this.state.silencedId === id) patch.silencedId = null;
    if (this.state.micBlock?.action === 'answer' && this.state.micBlock.id === id) patch.micBlock = null;
    this.set(patch);
  }

  stopTimer(handle: unknown): void {
    if (handle !== null) this.deps.clearTimeout(handle);
  }
}

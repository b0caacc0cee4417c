// The legs kept in step with the host's call table: the page's inbound cycle finds new ringing
// calls and callers who gave up, and every read of the call list settles ended legs, adopts
// calls answered elsewhere, confirms transfers and carries the table's changes into the legs.
import type { CallLeg, LegPhase } from './call-leg';
import { isTerminal, readCallList, readIds, type CallSnapshot, type HistoryOutcome } from './call-records';
import { newLeg } from './call-leg';
import type { CallState } from './call-state';
import { record, reloadHistory, resolveDirectoryHit } from './call-steps';
import type { CallStore } from './call-store';
import { callerGaveUp } from './incoming-calls';

const INBOUND_POLL_MS = 400;
const INBOUND_BUDGET_MS = 200;

/** The inbound cycle, every 400 ms while registered. */
export class InboundPoll {
  private timer: unknown = null;

  constructor(private readonly calls: CallStore) {}

  start(): void {
    const calls = this.calls;
    if (!calls.bridge || this.timer !== null) return;
    const tick = () => {
      this.timer = calls.deps.setTimeout(tick, INBOUND_POLL_MS);
      void inboundTick(calls);
    };
    this.timer = calls.deps.setTimeout(tick, INBOUND_POLL_MS);
  }

  stop(): void {
    this.calls.stopTimer(this.timer);
    this.timer = null;
  }
}

async function inboundTick(calls: CallStore): Promise<void> {
  const bridge = calls.bridge;
  if (!bridge) return;
  try {
    // The cycle's three commands travel in one message each way: the host runs them in this
    // order, and an idle app's cycle wakes each process once instead of three times. A call
    // list that cannot be read leaves the legs as they are.
    const [poll, idsRead, listRead] = bridge.inboundCycle(INBOUND_BUDGET_MS);
    const [, ids, list] = await Promise.all([poll, idsRead, listRead.then(readCallList).catch(() => null)]);
    const ringing = readIds(ids);
    await reconcileWith(calls, list);
    const fresh = ringing.find((id) => !calls.state.legs.some((l) => l.id === id));
    if (fresh && !calls.incoming && calls.state.legs.length < 2 && !calls.settled.has(fresh)) {
      const entry = (readCallList(await bridge.callControlJson()) ?? []).find((e) => e.callId === fresh);
      const remote = entry?.remote ?? '';
      const hit = remote !== '' ? await resolveDirectoryHit(calls, remote) : { displayName: null, department: null };
      if (!calls.state.legs.some((l) => l.id === fresh) && !calls.settled.has(fresh)) {
        const leg = newLeg({
          id: fresh,
          sipCallId: entry?.sipCallId ? entry.sipCallId : null,
          remote,
          displayName: entry?.displayName ?? hit.displayName,
          department: hit.department,
          direction: 'inbound',
          phase: 'incoming',
          startedAt: calls.deps.now(),
        });
        calls.updateLegs((legs) => [...legs, leg]);
      }
    }
    const gone = calls.state.legs.find(
      (l) => l.phase === 'incoming' && !l.id.startsWith('in-') && !ringing.includes(l.id) && !calls.answering.has(l.id),
    );
    if (gone) await callerGaveUp(calls, gone.id);
  } catch {
    // A failed tick changes nothing; the next one tries again.
  }
}

export async function reconcile(calls: CallStore): Promise<void> {
  const bridge = calls.bridge;
  if (!bridge) return;
  let list: CallSnapshot[] | null;
  try {
    list = readCallList(await bridge.callControlJson());
  } catch {
    return;
  }
  await reconcileWith(calls, list);
}

async function reconcileWith(calls: CallStore, list: CallSnapshot[] | null): Promise<void> {
  if (!list) return;
  const byId = new Map(list.map((e) => [e.callId, e]));
  const remove = new Set<string>();
  let historyDue = false;

  for (const leg of calls.state.legs) {
    if (leg.phase === 'incoming' || calls.settled.has(leg.id)) continue;
    const entry = byId.get(leg.id);
    const finished = entry ? entry.state === 'ended' && isTerminal(entry) : leg.phase === 'active' || leg.phase === 'held';
    if (!finished) continue;
    calls.settled.add(leg.id);
    remove.add(leg.id);
    const outcome: HistoryOutcome = leg.answeredAt !== null ? 'completed' : leg.direction === 'inbound' ? 'missed' : 'failed';
    void record(calls, { ...leg, sipCallId: entry?.sipCallId || leg.sipCallId }, outcome).catch(() => undefined);
  }

  for (const entry of list) {
    if (entry.state !== 'active' && entry.state !== 'held') continue;
    if (entry.direction !== 'inbound' || entry.parentCallId) continue;
    const id = entry.callId;
    if (calls.state.legs.some((l) => l.id === id) || calls.settled.has(id) || calls.answering.has(id)) continue;
    const hit = await resolveDirectoryHit(calls, entry.remote ?? '');
    if (calls.state.legs.some((l) => l.id === id) || calls.settled.has(id)) continue;
    const now = calls.deps.now();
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
    calls.updateLegs((legs) => [...legs, leg], leg.phase === 'active' ? { currentId: id } : {});
  }

  for (const entry of list) {
    if (!entry.transferStatus) continue;
    if (entry.transferStatus.status === 'succeeded') {
      const ids = [entry.callId, entry.parentCallId, entry.consultCallId].filter((x): x is string => typeof x === 'string' && x !== '');
      const transfer = ids.map((id) => calls.pendingTransfers.get(id)).find((r) => r !== undefined);
      const missing = transfer ? ids.filter((id) => !calls.state.transferredCalls[id]) : [];
      if (transfer && missing.length > 0) {
        const transferredCalls = { ...calls.state.transferredCalls };
        for (const id of missing) transferredCalls[id] = transfer;
        calls.set({ transferredCalls });
      }
    }
    if (isTerminal(entry)) remove.add(entry.callId);
    if (entry.state === 'ended' && entry.transferStatus.status !== 'pending' && !calls.historyReloaded.has(entry.callId)) {
      calls.historyReloaded.add(entry.callId);
      historyDue = true;
    }
  }

  const changed = (leg: CallLeg, entry: CallSnapshot): boolean =>
    (!!entry.sipCallId && entry.sipCallId !== leg.sipCallId) ||
    (entry.codec ?? null) !== leg.codec ||
    JSON.stringify(entry.inboundTransfer ?? null) !== JSON.stringify(leg.inboundTransfer) ||
    (entry.transferStatus != null && JSON.stringify(entry.transferStatus) !== JSON.stringify(leg.transferStatus)) ||
    (typeof entry.muted === 'boolean' && entry.muted !== leg.muted) ||
    ((entry.state === 'active' || entry.state === 'held') && entry.state !== leg.phase && leg.phase !== 'incoming');
  const legs = calls.state.legs;
  if (legs.some((l) => remove.has(l.id)) || legs.some((l) => byId.has(l.id) && changed(l, byId.get(l.id) as CallSnapshot))) {
    const now = calls.deps.now();
    const wasCurrent = calls.current?.id;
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
    calls.set(patch);
  }
  if (historyDue) await reloadHistory(calls);
}

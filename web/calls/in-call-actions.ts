// What the in-call screen does to a call: hang up (a consultation, its parent, a dial or a
// conference), mute, hold and resume, swap, and send a digit.
import { failureText } from '../app/command-errors';
import { userPart, type HistoryOutcome } from './call-records';
import { record } from './call-steps';
import type { CallStore } from './call-store';
import { leaveConference } from './conference-flow';

// How the host words a digit refused because the far end agreed to no telephone-event; its
// other DTMF failures (peer not ready, unknown digit) pass unshown.
const NO_TELEPHONE_EVENT = 'the far end takes no DTMF (no telephone-event)';

export async function hangup(calls: CallStore, id: string): Promise<void> {
  const leg = calls.state.legs.find((l) => l.id === id);
  if (!leg) return;
  if (calls.state.conference) {
    await leaveConference(calls, leg);
    return;
  }
  calls.settled.add(id);
  const parent = calls.state.legs.find((l) => l.consultId === id);
  if (parent) {
    await calls.bridge?.hangup(id).catch(() => undefined);
    calls.removeLeg(id);
    calls.patchLeg(parent.id, { consultId: null, consultTarget: null });
    await calls.bridge?.resume(parent.id).catch(() => undefined);
    calls.patchLeg(parent.id, { phase: 'active' });
    calls.set({ currentId: parent.id });
    await record(calls, leg, leg.answeredAt !== null ? 'completed' : 'cancelled').catch(() => undefined);
    return;
  }
  if (leg.consultId) {
    calls.settled.add(leg.consultId);
    await calls.bridge?.hangup(leg.consultId).catch(() => undefined);
    calls.removeLeg(leg.consultId);
  }
  const outcome: HistoryOutcome = leg.answeredAt !== null ? 'completed' : leg.direction === 'inbound' ? 'rejected' : 'cancelled';
  // A dial's hang-up is recorded at once; the host stops the dial and it then fails with
  // "call cancelled", which the dial treats as the end of this already settled leg.
  const sent = calls.bridge?.hangup(id).catch(() => undefined);
  calls.removeLeg(id);
  if (leg.phase === 'dialing') {
    await record(calls, leg, outcome).catch(() => undefined);
    await sent;
    return;
  }
  await sent;
  await record(calls, leg, outcome).catch(() => undefined);
}

export async function toggleMute(calls: CallStore, id: string): Promise<void> {
  const leg = calls.state.legs.find((l) => l.id === id);
  if (!leg || !calls.bridge) return;
  const muted = !leg.muted;
  await calls.bridge.mute(id, muted);
  calls.patchLeg(id, { muted });
}

export async function toggleHold(calls: CallStore, id: string): Promise<void> {
  const leg = calls.state.legs.find((l) => l.id === id);
  const bridge = calls.bridge;
  if (!leg || !bridge) return;
  if (leg.phase !== 'held') {
    await bridge.hold(id);
    calls.patchLeg(id, { phase: 'held' });
    return;
  }
  for (const other of calls.state.legs) {
    if (other.id === id || other.phase !== 'active') continue;
    try {
      await bridge.hold(other.id);
    } catch (failure) {
      calls.set({ notice: { kind: 'holdFailed', target: userPart(other.remote), name: other.displayName, reason: failureText(failure) } });
      return;
    }
    calls.patchLeg(other.id, { phase: 'held' });
  }
  await bridge.resume(id);
  calls.patchLeg(id, { phase: 'active' });
  calls.set({ currentId: id });
}

export async function swap(calls: CallStore): Promise<void> {
  const held = calls.state.legs.find((l) => l.phase === 'held');
  if (held) await toggleHold(calls, held.id);
}

/** A refusal for want of telephone-event becomes a notice, once per call: every key after it would only repeat it. */
export async function sendDtmf(calls: CallStore, id: string, digit: string): Promise<void> {
  if (!calls.bridge) return;
  try {
    await calls.bridge.sendDtmf(id, digit);
  } catch (failure) {
    const reason = failureText(failure);
    if (!reason.startsWith(NO_TELEPHONE_EVENT)) throw failure;
    const leg = calls.state.legs.find((l) => l.id === id);
    if (!leg || calls.dtmfRefusedIds.has(id)) return;
    calls.dtmfRefusedIds.add(id);
    calls.set({ notice: { kind: 'dtmfRefused', target: userPart(leg.remote), name: leg.displayName, reason } });
  }
}

// A dial from the keypad: a `dialing` leg under a pending id until the host's dial answers
// with the call's id, or a notice and a history record when it fails.
import { isMicrophoneDenied } from '../app/command-errors';
import type { CallLeg } from './call-leg';
import { readHistory, userPart, type HistoryEntry } from './call-records';
import { newLeg } from './call-leg';
import { failureReason, holdActive, microphoneGate, record, refreshMediaHonesty, removeReminders, resolveDirectoryHit } from './call-steps';
import type { CallStore } from './call-store';
import { dialEnd, historyOutcome } from './dial-end';

export async function dial(calls: CallStore, rawTarget: string, name?: string | null): Promise<void> {
  const target = rawTarget.trim();
  const bridge = calls.bridge;
  if (!bridge || target === '' || calls.state.legs.length >= 2) return;
  if (!(await microphoneGate(calls, { action: 'dial', target, name: name ?? null }))) return;
  if (calls.state.legs.length >= 2) return;
  calls.set({ notice: null });
  const displayName = name ?? (await resolveDirectoryHit(calls, target)).displayName;
  await holdActive(calls, '');
  const pendingId = `pending-${calls.deps.now()}`;
  const leg = newLeg({ id: pendingId, remote: target, displayName, direction: 'outbound', phase: 'dialing', startedAt: calls.deps.now() });
  calls.updateLegs((legs) => [...legs, leg], { currentId: pendingId });
  let callId: string;
  try {
    callId = String(await bridge.dial(target, pendingId));
  } catch (failure) {
    if (calls.settled.has(pendingId)) return;
    calls.removeLeg(pendingId);
    if (isMicrophoneDenied(failure)) {
      calls.set({ micBlock: { action: 'dial', target, name: displayName } });
      await record(calls, leg, 'failed').catch(() => undefined);
      return;
    }
    const reason = failureReason(failure);
    const end = dialEnd(reason);
    calls.set({ notice: { kind: 'callFailed', target, name: displayName, reason, end } });
    const engineCallId = await engineRecordOfFailedDial(calls, leg);
    await record(calls, leg, historyOutcome(end), engineCallId).catch(() => undefined);
    return;
  }
  if (calls.settled.has(pendingId)) {
    calls.settled.delete(pendingId);
    await bridge.hangup(callId).catch(() => undefined);
    return;
  }
  const now = calls.deps.now();
  calls.updateLegs((legs) => legs.map((l) => (l.id === pendingId ? { ...l, id: callId, phase: 'active' as const, answeredAt: now } : l)), {
    currentId: callId,
  });
  removeReminders(calls, target);
  void refreshMediaHonesty(calls);
}

/**
 * The host records a dial that failed after its INVITE went out, under the call's SIP
 * Call-ID. Our own record of that leg carries the same Call-ID, so the list counts the
 * attempt once and keeps our outcome word (read from the failure text). The host's record
 * is the newest outbound entry to that party since the leg began whose Call-ID no other
 * entry holds yet; none when the dial failed before any request.
 */
async function engineRecordOfFailedDial(calls: CallStore, leg: CallLeg): Promise<string | null> {
  let entries: HistoryEntry[] | null;
  try {
    entries = readHistory(await calls.bridge?.historyJson());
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

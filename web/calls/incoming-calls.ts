// A ringing call: answered, declined (or declined with a reminder), given up by the caller,
// or answered from a desktop notification. The simulated incoming call of the automation
// comes in here too.
import { isMicrophoneDenied } from '../app/command-errors';
import { userPart } from './call-records';
import { newLeg } from './call-leg';
import { failureReason, holdActive, microphoneGate, record, refreshMediaHonesty, reminders, resolveDirectoryHit } from './call-steps';
import type { CallStore } from './call-store';

const NOTIFICATION_ACTION_WINDOW_MS = 2000;
const NOTIFICATION_ACTION_STEP_MS = 100;

export async function answer(calls: CallStore, id: string): Promise<void> {
  const bridge = calls.bridge;
  const leg = calls.state.legs.find((l) => l.id === id);
  if (!bridge || !leg) return;
  calls.answering.add(id);
  try {
    if (!(await microphoneGate(calls, { action: 'answer', id }))) return;
    await holdActive(calls, id);
    try {
      await bridge.answer(id);
    } catch (failure) {
      calls.removeLeg(id);
      if (isMicrophoneDenied(failure)) calls.set({ micBlock: { action: 'answer', id } });
      else calls.set({ notice: { kind: 'callFailed', target: userPart(leg.remote), name: leg.displayName, reason: failureReason(failure) } });
      return;
    }
    const now = calls.deps.now();
    calls.patchLeg(id, { phase: 'active', answeredAt: now });
    calls.set({ currentId: id, silencedId: calls.state.silencedId === id ? null : calls.state.silencedId });
    void refreshMediaHonesty(calls);
  } finally {
    calls.answering.delete(id);
  }
}

export async function decline(calls: CallStore, id: string): Promise<void> {
  const leg = calls.state.legs.find((l) => l.id === id);
  if (!leg) return;
  calls.settled.add(id);
  await calls.bridge?.reject(id, 603, 'user_declined').catch(() => undefined);
  calls.removeLeg(id);
  calls.set({ micBlock: null });
  await record(calls, leg, 'rejected').catch(() => undefined);
}

export async function remind(calls: CallStore, id: string): Promise<void> {
  const leg = calls.state.legs.find((l) => l.id === id);
  if (!leg) return;
  await decline(calls, id);
  reminders(calls).add(userPart(leg.remote), leg.displayName, calls.deps.now());
}

/** The caller gave up before anyone answered (also the automation cancel). */
export async function callerGaveUp(calls: CallStore, id: string): Promise<void> {
  const leg = calls.state.legs.find((l) => l.id === id && l.phase === 'incoming');
  if (!leg || calls.settled.has(id) || calls.answering.has(id)) return;
  calls.settled.add(id);
  try {
    await record(calls, leg, 'missed');
  } catch {
    // The leg goes all the same.
  } finally {
    calls.removeLeg(id);
  }
}

/** A simulated incoming call, told to the host and shown like a real one. */
export async function presentIncoming(calls: CallStore, remote: string, displayName: string | null): Promise<void> {
  const bridge = calls.bridge;
  if (!bridge) return;
  const id = `in-${calls.deps.now().toString(36)}`;
  await bridge.noteInbound(id, remote);
  await bridge.desktopNotifyIncoming(id, remote, displayName);
  const hit = await resolveDirectoryHit(calls, remote);
  const leg = newLeg({
    id,
    remote,
    displayName: displayName ?? hit.displayName,
    department: hit.department,
    direction: 'inbound',
    phase: 'incoming',
    startedAt: calls.deps.now(),
  });
  calls.updateLegs((legs) => [...legs.filter((l) => l.phase !== 'incoming'), leg]);
}

/**
 * A notification's answer or decline can arrive before the inbound poll has found the call:
 * it waits for the leg for a short while and is dropped after that.
 */
export function applyNotificationAction(calls: CallStore, action: 'answer' | 'decline', id: string): void {
  const deadline = calls.deps.now() + NOTIFICATION_ACTION_WINDOW_MS;
  const attempt = () => {
    if (calls.disposed) return;
    if (calls.state.legs.some((l) => l.id === id && l.phase === 'incoming')) {
      void (action === 'answer' ? answer(calls, id) : decline(calls, id));
      return;
    }
    if (calls.deps.now() < deadline) calls.deps.setTimeout(attempt, NOTIFICATION_ACTION_STEP_MS);
  };
  attempt();
}

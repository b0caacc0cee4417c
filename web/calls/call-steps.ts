// Steps every call flow shares: the directory's name for a party, the history record of a
// leg, the microphone's permission, holding the other calls, and what the media may claim.
import { failureText, readAudioFailure } from '../app/command-errors';
import { reminders as pageReminders, type ReminderStore } from '../people/reminders';
import type { CallLeg } from './call-leg';
import { parseReply, readCallList, readHistory, userPart, type HistoryEntry, type HistoryOutcome } from './call-records';
import type { MicrophoneBlock } from './call-state';
import type { CallStore } from './call-store';

const MIC_GATE_MS = 4000;

export function failureReason(failure: unknown): string {
  return readAudioFailure(failure)?.detail ?? failureText(failure);
}

export async function resolveDirectoryHit(calls: CallStore, remote: string): Promise<{ displayName: string | null; department: string | null }> {
  const none = { displayName: null, department: null };
  const prov = calls.deps.provisioning();
  if (!prov || !calls.bridge) return none;
  const query = /^sips?:/i.test(remote.trim()) ? userPart(remote) : remote.trim();
  try {
    const request = JSON.stringify({ query, tenantId: prov.realm, limit: 5, dialableOnly: true });
    const parsed = parseReply(await calls.bridge.searchDirectoryJson(request));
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

export async function record(calls: CallStore, leg: CallLeg, outcome: HistoryOutcome, sipCallId?: string | null): Promise<void> {
  const bridge = calls.bridge;
  if (!bridge) return;
  let known = sipCallId ?? leg.sipCallId;
  if (!known) {
    try {
      known = (readCallList(await bridge.callControlJson()) ?? []).find((e) => e.callId === leg.id)?.sipCallId || null;
    } catch {
      known = null;
    }
  }
  const now = calls.deps.now();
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
  await reloadHistory(calls);
}

export async function reloadHistory(calls: CallStore): Promise<void> {
  if (!calls.bridge) return;
  try {
    const entries = readHistory(await calls.bridge.historyJson());
    if (entries) calls.set({ history: entries });
  } catch {
    // The list stays as it was.
  }
}

export async function refreshMediaHonesty(calls: CallStore): Promise<void> {
  const bridge = calls.bridge;
  if (!bridge) return;
  try {
    const show = await bridge.mayShowEncryptedIndicator();
    const label = await bridge.mediaSecurityLabel();
    calls.set({ showEncrypted: show === true, mediaLabel: typeof label === 'string' && label !== '' ? label : calls.state.mediaLabel });
  } catch {
    // Keep what was shown.
  }
}

/** Asks for the microphone; true when the action may go on. */
export async function microphoneGate(calls: CallStore, block: MicrophoneBlock): Promise<boolean> {
  const bridge = calls.bridge;
  if (!bridge) return false;
  let answer: unknown;
  let timer: unknown = null;
  try {
    answer = await Promise.race([
      bridge.microphoneAccess(true),
      new Promise((resolve) => {
        timer = calls.deps.setTimeout(() => resolve('pending'), MIC_GATE_MS);
      }),
    ]);
  } catch {
    return false;
  } finally {
    calls.stopTimer(timer);
  }
  if (answer === 'denied' || answer === 'pending') {
    calls.set({ micBlock: block });
    return false;
  }
  if (calls.state.micBlock) calls.set({ micBlock: null });
  return true;
}

export async function holdActive(calls: CallStore, except: string): Promise<void> {
  for (const leg of calls.state.legs) {
    if (leg.id === except || leg.phase !== 'active') continue;
    try {
      await calls.bridge?.hold(leg.id);
    } catch {
      // The other leg's hold failure is not the user's action.
    }
    calls.patchLeg(leg.id, { phase: 'held' });
  }
}

export function reminders(calls: CallStore): ReminderStore {
  return calls.deps.reminders ?? pageReminders;
}

export function removeReminders(calls: CallStore, number: string): void {
  reminders(calls).dismiss(userPart(number));
}

// Merging two calls into a conference room of the service, following the room's live
// participants while it exists, and leaving it.
import { apiRequest } from '../app/api-request';
import type { CallLeg } from './call-leg';
import { userPart } from './call-records';
import { newLeg } from './call-leg';
import { record } from './call-steps';
import type { CallStore } from './call-store';
import { LIVE_POLL_MS, mergeEffect, readLiveParticipants, runMerge, type MergeOutcome } from './conference';

export class ConferenceFlow {
  private merging = false;
  private liveTimer: unknown = null;
  private liveRoom: string | null = null;

  constructor(private readonly calls: CallStore) {}

  /** Merge is offered with two legs that are not ringing, no conference, no dial and no consultation. */
  get mergeOffered(): boolean {
    const st = this.calls.state;
    const current = this.calls.current;
    return (
      st.canConference &&
      this.calls.deps.provisioning() !== null &&
      st.legs.filter((l) => l.phase !== 'incoming').length >= 2 &&
      st.conference === null &&
      current?.phase !== 'dialing' &&
      !st.legs.some((l) => l.consultId !== null)
    );
  }

  async merge(): Promise<MergeOutcome | null> {
    const calls = this.calls;
    const bridge = calls.bridge;
    const token = calls.deps.token?.() ?? null;
    const prov = calls.deps.provisioning();
    const legs = calls.state.legs.filter((l) => l.phase === 'active' || l.phase === 'held').slice(0, 2);
    if (!bridge || this.merging || legs.length < 2 || !token || !prov) return null;
    this.merging = true;
    try {
      const outcome = await runMerge(
        {
          bridge: { callControlJson: () => bridge.callControlJson(), dial: (t) => bridge.dial(t), transfer: (c, t) => bridge.transfer(c, t), hangup: (c) => bridge.hangup(c) },
          realm: typeof prov.realm === 'string' ? prov.realm : '',
          now: () => calls.deps.now(),
          sleep: (ms) => new Promise((resolve) => calls.deps.setTimeout(resolve, ms)),
          createRoom: () => apiRequest(token, '/api/softphone/calls/merge', { method: 'POST', body: { parties: 2 } }, (b) => b, calls.deps.fetch),
          settle: (id, moving) => (moving ? calls.settled.add(id) : calls.settled.delete(id)),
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
    const calls = this.calls;
    const now = calls.deps.now();
    const effect = mergeEffect(
      outcome,
      legs.map((l) => ({ id: l.id, remote: l.remote, displayName: l.displayName, remoteUser: userPart(l.remote) })),
      now,
    );
    if (effect.withdraw) {
      calls.set({ canConference: false });
      return;
    }
    if (effect.moderatorCallId !== null) {
      const moderator = newLeg({ id: effect.moderatorCallId, remote: '', direction: 'outbound', phase: 'active', startedAt: now, answeredAt: now });
      const kept = calls.state.legs.filter((l) => !effect.moved.includes(l.id) && l.id !== moderator.id);
      calls.set({ legs: [...kept, moderator], currentId: moderator.id, ...(effect.conference ? { conference: effect.conference } : {}) });
    }
    if (effect.failure) {
      const { leg, reason } = effect.failure;
      calls.set({ notice: { kind: 'callFailed', target: leg.remoteUser, name: leg.displayName, reason } });
    }
  }

  /** The live participant list follows the room while a conference exists. */
  follow(): void {
    const calls = this.calls;
    const roomId = calls.state.conference?.roomId ?? null;
    if (roomId === this.liveRoom) return;
    calls.stopTimer(this.liveTimer);
    this.liveTimer = null;
    this.liveRoom = roomId;
    if (roomId === null) return;
    const tick = async () => {
      if (this.liveRoom !== roomId) return;
      this.liveTimer = calls.deps.setTimeout(() => void tick(), LIVE_POLL_MS);
      const token = calls.deps.token?.() ?? null;
      if (!token) return;
      const path = `/api/softphone/calls/merge/${encodeURIComponent(roomId)}/live`;
      const result = await apiRequest(token, path, {}, readLiveParticipants, calls.deps.fetch);
      const conference = calls.state.conference;
      if (result.ok && result.data.length > 0 && conference && conference.roomId === roomId && this.liveRoom === roomId) {
        calls.set({ conference: { ...conference, participants: result.data } });
      }
    };
    void tick();
  }

  dispose(): void {
    this.calls.stopTimer(this.liveTimer);
    this.liveTimer = null;
  }
}

/** Hanging up in a conference leaves it: every leg that is not ringing goes. */
export async function leaveConference(calls: CallStore, leg: CallLeg): Promise<void> {
  const leaving = calls.state.legs.filter((l) => l.phase !== 'incoming');
  for (const l of leaving) calls.settled.add(l.id);
  for (const l of leaving) await calls.bridge?.hangup(l.id).catch(() => undefined);
  const legs = calls.state.legs.filter((l) => l.phase === 'incoming');
  calls.set({ legs, currentId: null, conference: null });
  await record(calls, leg, 'completed').catch(() => undefined);
}

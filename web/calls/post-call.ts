// What the post-call card closes a call with: the main shell remembers the current leg and its
// last measured quality while the call runs, and makes the card when the last call has gone.
import { displayNumber, duration, sipUserPart } from '../people/format';
import { currentLeg, type CallState } from './call-controller';
import type { CallLeg } from './call-leg';
import { mediaState, stateLine } from './media-state';
import type { TransferRecord } from './transfer-actions';

export interface PostCallMemory {
  leg: CallLeg;
  at: number;
  qualityKey: string | null;
  seen: Record<string, CallLeg>;
}

export interface PostCallCard {
  id: string;
  name: string;
  number: string;
  duration: string;
  /** A text key, drawn in the current language; null when quality was never measured. */
  qualityKey: string | null;
  transferred: { target: string } | null;
}

export function inCall(state: Pick<CallState, 'legs'>): boolean {
  return state.legs.some((l) => l.phase !== 'incoming');
}

/** One update while in a call; the quality key moves only while audio is really flowing. */
export function remember(memory: PostCallMemory | null, state: CallState): PostCallMemory | null {
  const leg = currentLeg(state);
  if (!leg) return memory;
  const seen = { ...(memory?.seen ?? {}) };
  for (const l of state.legs) if (l.phase !== 'incoming') seen[l.id] = l;
  const held = leg.phase === 'held';
  const media = mediaState({
    phase: leg.phase,
    sinceAnswerMs: leg.answeredAt === null ? 0 : state.now - leg.answeredAt,
    stats: state.mediaStats,
    report: state.callQuality,
    legCodec: leg.codec,
    encrypted: state.showEncrypted,
  });
  const line = stateLine(leg.phase === 'dialing', held, media);
  const measured = !held && state.mediaStats?.audioActive === true;
  return { leg, at: state.now, qualityKey: measured ? line.key : (memory?.qualityKey ?? null), seen };
}

/** The card for the call that just ended; null when there is nothing worth closing. */
export function postCallCard(
  memory: PostCallMemory | null,
  transferred: Record<string, TransferRecord>,
  directoryName: (number: string) => string | null = () => null,
): PostCallCard | null {
  if (!memory) return null;
  let leg = memory.leg;
  const record = transferred[leg.id];
  const origin = record ? memory.seen[record.origin] : undefined;
  if (origin && origin.id !== leg.id && origin.answeredAt !== null) leg = origin;
  if (leg.answeredAt === null) return null;
  const seconds = Math.max(0, memory.at - leg.answeredAt) / 1000;
  if (seconds < 1) return null;
  const moved = transferred[leg.id];
  return {
    id: leg.id,
    name: leg.displayName && leg.displayName.trim() !== '' ? leg.displayName : (directoryName(sipUserPart(leg.remote)) ?? displayNumber(leg.remote)),
    number: sipUserPart(leg.remote),
    duration: duration(Math.floor(seconds)),
    qualityKey: memory.qualityKey,
    transferred: moved ? { target: moved.name ?? moved.target } : null,
  };
}

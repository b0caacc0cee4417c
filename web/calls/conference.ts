// Merging two legs into a room of the service: the service hands out a room and join tokens, the
// host dials into the room as moderator and moves each leg there by a REFER. Every outcome is
// learnt by polling the host's call list, as for transfers.
import type { ApiResult } from '../app/api-request';
import { failureText } from '../app/command-errors';
import { readCallList } from './call-records';

export const MERGE_ANSWER_WAIT_MS = 10_000;
export const MERGE_REFER_WAIT_MS = 15_000;
export const MERGE_STEP_MS = 100;
export const LIVE_POLL_MS = 4_000;

export interface ConferenceRoom {
  room: { id: string; number: string; expiresAt: string | null };
  dialIn: { number: string; pin: string; moderatorPin: string };
  joinTokens: { role: 'moderator' | 'participant'; token: string; expiresAt: string | null }[];
  joinParam: string;
}

export interface ConferenceParticipant {
  id: string;
  label: string;
  number: string;
  isSelf: boolean;
  muted: boolean;
  state: 'connected';
}

export interface Conference {
  id: string;
  roomId: string;
  startedAt: number;
  participants: ConferenceParticipant[];
}

export type MergeOutcome =
  | { kind: 'merged'; roomId: string; moderatorCallId: string }
  | { kind: 'not_available' }
  | { kind: 'failed'; reason: string }
  | { kind: 'moderator_unreachable'; reason: 'refused' | 'timeout' | 'ended' }
  | { kind: 'refer_refused'; legIndex: number; reason: string; roomId: string; moderatorCallId: string };

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

function record(value: unknown): Record<string, unknown> | null {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

/** The service's room answer; null when a required member is missing. */
export function readConferenceRoom(body: unknown): ConferenceRoom | null {
  const b = record(body);
  const room = record(b?.room);
  const dialIn = record(b?.dialIn);
  const id = text(room?.id);
  const number = text(room?.number);
  const dialNumber = text(dialIn?.number);
  if (!b || !id || !number || !dialNumber) return null;
  const tokens = Array.isArray(b.joinTokens) ? b.joinTokens : [];
  const joinTokens = tokens.flatMap((t) => {
    const entry = record(t);
    const token = text(entry?.token);
    const role = entry?.role;
    if (!token || (role !== 'moderator' && role !== 'participant')) return [];
    return [{ role: role as 'moderator' | 'participant', token, expiresAt: text(entry?.expiresAt) }];
  });
  return {
    room: { id, number, expiresAt: text(room?.expiresAt) },
    dialIn: { number: dialNumber, pin: text(dialIn?.pin) ?? '', moderatorPin: text(dialIn?.moderatorPin) ?? '' },
    joinTokens,
    joinParam: text(b.joinParam) ?? 'jt',
  };
}

export function joinUri(room: ConferenceRoom, realm: string, token: string): string {
  return `sip:${room.dialIn.number}@${realm};${room.joinParam}=${token}`;
}

/** The service's live list; empty for anything that is not one. */
export function readLiveParticipants(body: unknown): ConferenceParticipant[] {
  const list = record(body)?.participants;
  if (!Array.isArray(list)) return [];
  return list.flatMap((p, index) => {
    const entry = record(p);
    if (!entry) return [];
    const role = text(entry.role) ?? 'participant';
    return [
      {
        id: text(entry.callId) ?? String(index),
        label: text(entry.displayName) ?? text(entry.extension) ?? '',
        number: '',
        isSelf: role === 'moderator',
        muted: entry.muted === true,
        state: 'connected' as const,
      },
    ];
  });
}

/** What a merge needs of the controller and the service. */
export interface MergeHost {
  readonly bridge: {
    callControlJson(): Promise<unknown>;
    dial(target: string): Promise<unknown>;
    transfer(callId: string, target: string): Promise<unknown>;
    hangup(callId: string): Promise<unknown>;
  };
  realm: string;
  now(): number;
  sleep(ms: number): Promise<void>;
  createRoom(): Promise<ApiResult<unknown>>;
  /** Marks a leg whose REFER is on its way, so the call poll does not record it as a finished call. */
  settle(id: string, moving: boolean): void;
}

async function readList(host: MergeHost) {
  try {
    return readCallList(await host.bridge.callControlJson());
  } catch {
    return null;
  }
}

/** Watches the moderator call until it is answered, ends or the wait runs out. */
async function waitForModerator(host: MergeHost, callId: string): Promise<'active' | 'ended' | 'timeout'> {
  const started = host.now();
  let first = true;
  for (;;) {
    const list = await readList(host);
    if (list) {
      const entry = list.find((e) => e.callId === callId);
      if (entry?.state === 'active') return 'active';
      if ((!entry && !first) || entry?.state === 'ended') return 'ended';
      first = false;
    }
    if (host.now() - started >= MERGE_ANSWER_WAIT_MS) return 'timeout';
    await host.sleep(MERGE_STEP_MS);
  }
}

/**
 * Watches one leg's REFER: null when it went through, else the refusal's reason. A leg that
 * ends or leaves the list while its REFER is pending went to the room (the far end may hang up
 * before its last NOTIFY); one that goes before its REFER was seen pending went nowhere.
 */
async function waitForRefer(host: MergeHost, callId: string): Promise<string | null> {
  const started = host.now();
  let pending = false;
  for (;;) {
    const list = await readList(host);
    if (list) {
      const entry = list.find((e) => e.callId === callId);
      const status = entry?.transferStatus;
      if (status?.status === 'succeeded') return null;
      if (status?.status === 'failed') return `refused_${typeof status.status_code === 'number' ? status.status_code : 0}`;
      if (status?.status === 'timed_out') return 'timeout';
      if (status?.status === 'pending') pending = true;
      if (!entry || entry.state === 'ended') return pending ? null : 'ended';
    }
    if (host.now() - started >= MERGE_REFER_WAIT_MS) return 'timeout';
    await host.sleep(MERGE_STEP_MS);
  }
}

/** Runs the merge of the given legs (in order) into a new room. */
export async function runMerge(host: MergeHost, legIds: string[]): Promise<MergeOutcome> {
  let answer: ApiResult<unknown>;
  try {
    answer = await host.createRoom();
  } catch {
    return { kind: 'failed', reason: 'room_unreachable' };
  }
  if (!answer.ok) {
    if (answer.status === 403) return { kind: 'not_available' };
    return { kind: 'failed', reason: `room_http_${answer.status ?? 0}` };
  }
  const room = readConferenceRoom(answer.data);
  // A success without a usable room is the service's "merge_unavailable" 502.
  if (!room) return { kind: 'failed', reason: 'room_http_502' };
  const moderator = room.joinTokens.find((t) => t.role === 'moderator');
  const participants = room.joinTokens.filter((t) => t.role === 'participant');
  if (!moderator || participants.length < legIds.length) return { kind: 'failed', reason: 'tokens_missing' };

  let moderatorCallId: string;
  try {
    moderatorCallId = String(await host.bridge.dial(joinUri(room, host.realm, moderator.token)));
  } catch {
    return { kind: 'moderator_unreachable', reason: 'refused' };
  }
  const answered = await waitForModerator(host, moderatorCallId);
  if (answered === 'ended') return { kind: 'moderator_unreachable', reason: 'ended' };
  if (answered === 'timeout') {
    await host.bridge.hangup(moderatorCallId).catch(() => undefined);
    return { kind: 'moderator_unreachable', reason: 'timeout' };
  }

  const roomId = room.room.id;
  for (const [index, id] of legIds.entries()) {
    const token = participants[index]?.token ?? '';
    host.settle(id, true);
    let refused: string | null;
    try {
      await host.bridge.transfer(id, joinUri(room, host.realm, token));
      refused = await waitForRefer(host, id);
    } catch (failure) {
      refused = failureText(failure) || 'refused';
    }
    if (refused !== null) {
      host.settle(id, false);
      return { kind: 'refer_refused', legIndex: index, reason: refused, roomId, moderatorCallId };
    }
  }
  return { kind: 'merged', roomId, moderatorCallId };
}

export interface MergedLeg {
  id: string;
  remote: string;
  displayName: string | null;
  remoteUser: string;
}

/** What an outcome does to the legs: which leave, the conference they form, the failure to tell. */
export interface MergeEffect {
  moved: string[];
  moderatorCallId: string | null;
  conference: Conference | null;
  failure: { leg: MergedLeg; reason: string } | null;
  withdraw: boolean;
}

export function mergeEffect(outcome: MergeOutcome, legs: MergedLeg[], now: number): MergeEffect {
  const none: MergeEffect = { moved: [], moderatorCallId: null, conference: null, failure: null, withdraw: false };
  if (outcome.kind === 'not_available') return { ...none, withdraw: true };
  const first = legs[0];
  if (outcome.kind === 'failed' || outcome.kind === 'moderator_unreachable') return first ? { ...none, failure: { leg: first, reason: outcome.reason } } : none;
  const moved = outcome.kind === 'merged' ? legs : legs.slice(0, outcome.legIndex);
  const refused = outcome.kind === 'refer_refused' ? legs[outcome.legIndex] : undefined;
  const failure = refused && outcome.kind === 'refer_refused' ? { leg: refused, reason: outcome.reason } : null;
  if (moved.length === 0) return { ...none, moderatorCallId: outcome.moderatorCallId, failure };
  const conference: Conference = {
    id: outcome.roomId,
    roomId: outcome.roomId,
    startedAt: now,
    participants: [
      { id: 'self', label: '', number: '', isSelf: true, muted: false, state: 'connected' },
      ...moved.map((l) => ({ id: l.id, label: l.displayName ?? l.remoteUser, number: l.remoteUser, isSelf: false, muted: false, state: 'connected' as const })),
    ],
  };
  return { moved: moved.map((l) => l.id), moderatorCallId: outcome.moderatorCallId, conference, failure, withdraw: false };
}

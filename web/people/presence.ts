// Live presence of colleagues: the snapshot and change records, the hidden states, the display
// words, and the stream client that keeps them coming with a growing wait after each failure.
import { runJsonStream, type StreamFetch, type StreamWait } from '../app/event-stream';

export const COLLEAGUE_STATES = ['available', 'on_call', 'ringing', 'dnd', 'paused', 'unregistered', 'away', 'lunch', 'business_trip'] as const;
export type ColleagueState = (typeof COLLEAGUE_STATES)[number];
export type DisplayPresence = 'registered' | 'on-call' | 'ringing' | 'away' | 'dnd' | 'offline';

export interface Colleague {
  extensionId: string;
  number: string;
  displayName: string;
  state: ColleagueState;
  since: string | null;
  userId: string | null;
  departmentId: string | null;
  departmentName: string | null;
  photoRevision: number | null;
  avatarUrl: string | null;
  statusUntil: string | null;
}

export interface PresenceSnapshot {
  generatedAt: string;
  hiddenStates: string[];
  colleagues: unknown[];
}

export const DEFAULT_HIDDEN = ['away', 'offline'];

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const textOrNull = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);

export function readColleague(v: unknown, hidden: readonly string[]): Colleague | null {
  const c = obj(v);
  if (!c) return null;
  const extensionId = textOrNull(c.extensionId);
  const number = textOrNull(c.number);
  const state = c.state;
  if (!extensionId || !number || typeof state !== 'string' || !(COLLEAGUE_STATES as readonly string[]).includes(state) || hidden.includes(state)) return null;
  return {
    extensionId,
    number,
    displayName: textOrNull(c.displayName) ?? number,
    state: state as ColleagueState,
    since: textOrNull(c.since),
    userId: textOrNull(c.userId),
    departmentId: textOrNull(c.departmentId),
    departmentName: textOrNull(c.departmentName),
    photoRevision: typeof c.photoRevision === 'number' && Number.isFinite(c.photoRevision) ? c.photoRevision : null,
    avatarUrl: textOrNull(c.avatarUrl),
    statusUntil: textOrNull(c.statusUntil),
  };
}

export function readSnapshot(v: unknown): PresenceSnapshot {
  const s = obj(v) ?? {};
  return {
    generatedAt: typeof s.generatedAt === 'string' ? s.generatedAt : '',
    hiddenStates: Array.isArray(s.hiddenStates) ? s.hiddenStates.filter((x): x is string => typeof x === 'string') : DEFAULT_HIDDEN,
    colleagues: Array.isArray(s.colleagues) ? s.colleagues : [],
  };
}

export interface ColleagueList {
  hidden: string[];
  colleagues: Colleague[];
}

export function applySnapshot(snapshot: PresenceSnapshot): ColleagueList {
  const hidden = snapshot.hiddenStates;
  return { hidden, colleagues: snapshot.colleagues.map((c) => readColleague(c, hidden)).filter((c): c is Colleague => c !== null) };
}

export function mergeChange(list: ColleagueList, change: unknown): ColleagueList {
  const c = obj(change) ?? {};
  const removed = new Set(
    (Array.isArray(c.removed) ? c.removed : [])
      .map((r) => (typeof r === 'string' ? r : textOrNull(obj(r)?.extensionId)))
      .filter((r): r is string => typeof r === 'string'),
  );
  const colleagues = list.colleagues.filter((x) => !removed.has(x.extensionId));
  for (const element of Array.isArray(c.changed) ? c.changed : []) {
    const valid = readColleague(element, list.hidden);
    if (valid) {
      const at = colleagues.findIndex((x) => x.extensionId === valid.extensionId);
      if (at >= 0) colleagues[at] = valid;
      else colleagues.push(valid);
      continue;
    }
    const id = textOrNull(obj(element)?.extensionId);
    if (id) {
      const at = colleagues.findIndex((x) => x.extensionId === id);
      if (at >= 0) colleagues.splice(at, 1);
    }
  }
  return { hidden: list.hidden, colleagues };
}

export function displayPresence(state: ColleagueState): DisplayPresence {
  switch (state) {
    case 'available':
    case 'paused':
      return 'registered';
    case 'on_call':
      return 'on-call';
    case 'ringing':
      return 'ringing';
    case 'dnd':
      return 'dnd';
    case 'unregistered':
      return 'offline';
    default:
      return 'away';
  }
}

export function phoneBookPresence(word: unknown): DisplayPresence | null {
  if (word === 'available' || word === 'paused' || word === 'offline') return 'registered';
  if (word === 'on_call') return 'on-call';
  if (word === 'unregistered') return 'offline';
  return null;
}

export interface StreamCallbacks {
  snapshot(s: PresenceSnapshot): void;
  change(c: unknown): void;
  state(s: 'open' | 'closed'): void;
}

/** Runs the presence stream until the returned stop is called. */
export function startPresenceStream(url: string, token: string, on: StreamCallbacks, fetchImpl?: StreamFetch, wait?: StreamWait): () => void {
  return runJsonStream(
    url,
    token,
    {
      frame(event, data) {
        if (event === 'snapshot') on.snapshot(readSnapshot(data));
        else if (event === 'presence') on.change(data);
      },
      state: on.state,
    },
    fetchImpl,
    wait,
  );
}

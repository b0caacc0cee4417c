// The ringing call as the incoming card shows it, and the messages the main and toast windows
// exchange over their broadcast channel.
import { userPart } from '../calls/call-records';
import type { CallLeg } from '../calls/call-leg';
import type { CallerContext } from '../people/contact-entry';
import { displayNumber } from '../people/format';
import type { DisplayPresence } from '../people/presence';
import type { DepartmentLook } from './department-chip';

export const TOAST_CHANNEL = 'tovra-softphone-toast';
export const HELLO_MS = 2000;

export interface ToastRinging {
  id: string;
  name: string;
  number: string | null;
  company: string | null;
  lastLine: string | null;
  briefing: string | null;
  silenced: boolean;
  photo: string | null;
  dept: DepartmentLook | null;
  presence?: DisplayPresence;
  agents: boolean;
}

export interface ToastSnapshot {
  v: 2;
  at: number;
  extension: string;
  ringing: ToastRinging | null;
}

export type ToastActionType = 'hello' | 'answer' | 'decline' | 'silence' | 'leaveWithAi';
export type ToastMessage = { kind: 'snapshot'; snapshot: ToastSnapshot } | { kind: 'action'; action: { type: ToastActionType; id?: string } };

/** What the window knows about the caller besides the call itself. */
export interface CallerFacts {
  /** The people directory's person with that number. */
  person?: { name: string; company: string | null; presence?: DisplayPresence | null } | null;
  /** The company directory's department for the number. */
  dept?: DepartmentLook | null;
  /** The service's caller context for the number. */
  context?: CallerContext | null;
  lastLine?: string | null;
  photo?: string | null;
}

/** The number key of a leg: its remote party's user part. */
export const numberKey = (leg: CallLeg): string => userPart(leg.remote);

export function ringingRecord(leg: CallLeg, silencedId: string | null, unknownCaller: string, facts: CallerFacts = {}): ToastRinging {
  const formatted = displayNumber(numberKey(leg));
  const name =
    [leg.displayName, facts.person?.name, facts.context?.contact?.displayName, formatted].find((x) => typeof x === 'string' && x.trim() !== '') ?? unknownCaller;
  return {
    id: leg.id,
    name,
    number: formatted !== '' && formatted !== name ? formatted : null,
    company: leg.department ?? facts.person?.company ?? null,
    lastLine: facts.lastLine ?? null,
    briefing: null,
    silenced: silencedId === leg.id,
    photo: facts.photo ?? null,
    dept: facts.dept ?? null,
    ...(facts.person?.presence ? { presence: facts.person.presence } : {}),
    agents: false,
  };
}

/** Content equality of two snapshots, ignoring the time of sending. */
export function sameSnapshot(a: ToastSnapshot | null, b: ToastSnapshot | null): boolean {
  return JSON.stringify(a ? { ...a, at: 0 } : null) === JSON.stringify(b ? { ...b, at: 0 } : null);
}

export function readToastMessage(data: unknown): ToastMessage | null {
  if (!data || typeof data !== 'object') return null;
  const m = data as Record<string, unknown>;
  if (m.kind === 'snapshot' && m.snapshot && typeof m.snapshot === 'object') return m as unknown as ToastMessage;
  if (m.kind === 'action' && m.action && typeof m.action === 'object') {
    const a = m.action as Record<string, unknown>;
    const types: readonly string[] = ['hello', 'answer', 'decline', 'silence', 'leaveWithAi'];
    if (typeof a.type === 'string' && types.includes(a.type)) {
      return { kind: 'action', action: { type: a.type as ToastActionType, ...(typeof a.id === 'string' ? { id: a.id } : {}) } };
    }
  }
  return null;
}

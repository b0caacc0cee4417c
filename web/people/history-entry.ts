// History entries of Recents: the outcome words, how service records and SIP answers map onto
// them, and how the device's own list and the service's list become one.
import { digitKey } from './format';

export const OUTCOMES = ['completed', 'missed', 'rejected', 'busy', 'noanswer', 'unavailable', 'failed', 'cancelled', 'transferred', 'voicemail'] as const;
export type Outcome = (typeof OUTCOMES)[number];
export type Direction = 'inbound' | 'outbound';

export interface HistoryEntry {
  id: string;
  remote: string;
  displayName: string | null;
  direction: Direction;
  outcome: string;
  startedAt: number;
  durationSecs: number;
  sipCallId: string | null;
  via: string | null;
  toVoicemail: boolean;
}

export type IconClass = 'in' | 'out' | 'missed' | 'failed';

interface OutcomeLook {
  icon: IconClass | 'direction';
  glyph: [string, string];
  key: string;
}

const LOOKS: Record<Outcome, OutcomeLook> = {
  completed: { icon: 'direction', glyph: ['phoneIn', 'phoneOut'], key: 'softphone.outcome.completed' },
  missed: { icon: 'missed', glyph: ['phoneMissed', 'phoneMissed'], key: 'softphone.outcome.missed' },
  rejected: { icon: 'missed', glyph: ['hangup', 'hangup'], key: 'softphone.outcome.rejected' },
  busy: { icon: 'failed', glyph: ['alert', 'alert'], key: 'softphone.outcome.busy' },
  noanswer: { icon: 'failed', glyph: ['alert', 'alert'], key: 'sp.outcome.noanswer' },
  unavailable: { icon: 'failed', glyph: ['alert', 'alert'], key: 'sp.outcome.unavailable' },
  failed: { icon: 'failed', glyph: ['alert', 'alert'], key: 'softphone.outcome.failed' },
  cancelled: { icon: 'direction', glyph: ['phoneIn', 'phoneOut'], key: 'softphone.outcome.cancelled' },
  transferred: { icon: 'direction', glyph: ['phoneIn', 'phoneOut'], key: 'softphone.outcome.transferred' },
  voicemail: { icon: 'direction', glyph: ['phoneIn', 'phoneOut'], key: 'softphone.outcome.voicemail' },
};

function look(outcome: string): OutcomeLook {
  return (OUTCOMES as readonly string[]).includes(outcome) ? LOOKS[outcome as Outcome] : LOOKS.completed;
}

export function outcomeLabelKey(outcome: string): string {
  return look(outcome).key;
}

export function outcomeIconClass(outcome: string, direction: Direction): IconClass {
  const icon = look(outcome).icon;
  return icon === 'direction' ? (direction === 'inbound' ? 'in' : 'out') : icon;
}

export function outcomeGlyph(outcome: string, direction: Direction): string {
  return look(outcome).glyph[direction === 'inbound' ? 0 : 1];
}

/** Outcome of a leg that ended without an answer, from its final SIP status. */
export function outcomeFromSipStatus(direction: Direction, status: number | null | undefined): Outcome | null {
  if (typeof status !== 'number') return null;
  if (direction === 'inbound') {
    if ([408, 480, 487, 504].includes(status)) return 'missed';
    return status >= 300 ? 'failed' : null;
  }
  if (status === 486 || status === 600) return 'busy';
  if ([408, 480, 504].includes(status)) return 'noanswer';
  if ([503, 404, 410].includes(status)) return 'unavailable';
  if (status === 487) return 'cancelled';
  if (status === 603) return 'rejected';
  return null;
}

const wholeWord = (text: string, words: string[]) =>
  words.some((w) => new RegExp(`(^|[^a-z0-9])${w.replace(/ /g, '\\s')}($|[^a-z0-9])`).test(text));

/** Outcome of a dial that failed with an error text. */
export function outcomeFromFailureText(text: string): Outcome {
  const lower = text.toLowerCase();
  if (wholeWord(lower, ['486', '600', 'busy'])) return 'busy';
  if (wholeWord(lower, ['408', '480', '504', 'no answer', 'noanswer', 'no_answer', 'no-answer', 'time out', 'timeout', 'timed out', 'timedout'])) return 'noanswer';
  if (wholeWord(lower, ['404', '410', '503', 'unavailable', 'unreachable', 'not found', 'offline'])) return 'unavailable';
  return 'failed';
}

const MISSED_WORDS = ['cancel', 'cancelled', 'canceled', 'cancellation', 'no answer', 'noanswer', 'time out', 'timeout', 'timed out', 'timedout', '408', '480', '487', '504'];

export function classifyServiceRecord(d: string, direction: Direction, durationSecs: number, r: string, cause: number | null): Outcome {
  const dl = d.toLowerCase();
  if (dl.includes('reject') || dl.includes('declin') || /local[_\- ](reject|declin)/i.test(r)) return 'rejected';
  if (direction === 'inbound' && durationSecs === 0 && dl !== 'answered' && dl !== 'completed') {
    const bySip = outcomeFromSipStatus('inbound', cause);
    if (bySip === 'missed' || bySip === 'failed') return bySip;
    const words = `${d} ${r}`.toLowerCase().replace(/[_-]+/g, ' ');
    if (wholeWord(words, MISSED_WORDS)) return 'missed';
  }
  if (dl.includes('no_answer') || dl.includes('noanswer') || dl.includes('no-answer')) return direction === 'outbound' ? 'noanswer' : 'missed';
  if (dl.includes('miss')) return 'missed';
  if (dl.includes('busy')) return 'busy';
  if (['unavailable', 'unreachable', 'not_found', 'offline'].some((w) => dl.includes(w))) return 'unavailable';
  if (dl.includes('cancel')) return 'cancelled';
  if (dl.includes('fail') || dl.includes('error')) return 'failed';
  if (dl.includes('transfer')) return 'transferred';
  if (dl.includes('voicemail')) return 'voicemail';
  if (dl.includes('answer') || dl.includes('complete') || durationSecs > 0) return 'completed';
  return direction === 'inbound' ? 'missed' : 'cancelled';
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';
const seconds = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

function isoSeconds(v: string): number | null {
  const ms = Date.parse(v);
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
}

/** One element of `calls` from `/api/me/calls`; null when a required field is missing. */
export function serviceEntry(record: unknown): HistoryEntry | null {
  const r = obj(record);
  if (!r || !nonEmpty(r.id) || !nonEmpty(r.peer) || !nonEmpty(r.startedAt)) return null;
  const startedAt = isoSeconds(r.startedAt);
  if (startedAt === null) return null;
  const direction: Direction = r.direction === 'inbound' ? 'inbound' : 'outbound';
  const durationSecs = seconds(r.durationSeconds);
  const cause = typeof r.releaseCauseSip === 'number' ? r.releaseCauseSip : null;
  const via = obj(r.via);
  const viaName = via && nonEmpty(via.displayName) ? via.displayName : via && nonEmpty(via.number) ? via.number : null;
  return {
    id: `p-${r.id}`,
    remote: r.peer,
    displayName: null,
    direction,
    outcome: classifyServiceRecord(text(r.disposition), direction, durationSecs, text(r.releaseReason), cause),
    startedAt,
    durationSecs,
    sipCallId: nonEmpty(r.callId) ? r.callId : null,
    via: viaName,
    toVoicemail: r.outcome === 'voicemail' || (via !== null && via.kind === 'voicemail'),
  };
}

export function serviceEntries(body: unknown): HistoryEntry[] {
  const calls = obj(body)?.calls;
  if (!Array.isArray(calls)) return [];
  return calls.map(serviceEntry).filter((e): e is HistoryEntry => e !== null);
}

/** The call items of a timeline answer, as history entries. */
export function timelineCallEntries(body: unknown): HistoryEntry[] {
  const answer = obj(body);
  const items = answer?.items;
  if (!Array.isArray(items)) return [];
  const out: HistoryEntry[] = [];
  for (const item of items) {
    const i = obj(item);
    if (!i || !nonEmpty(i.id) || !nonEmpty(i.at) || i.kind !== 'call') continue;
    const startedAt = isoSeconds(i.at);
    if (startedAt === null) continue;
    const direction: Direction = i.direction === 'outbound' ? 'outbound' : 'inbound';
    const durationSecs = seconds(i.durationSeconds);
    const cause = typeof i.releaseCauseSip === 'number' ? i.releaseCauseSip : null;
    out.push({
      id: `p-${i.id}`,
      remote: nonEmpty(i.peer) ? i.peer : text(answer?.peer),
      displayName: null,
      direction,
      outcome: classifyServiceRecord(text(i.disposition), direction, durationSecs, text(i.releaseReason), cause),
      startedAt,
      durationSecs,
      sipCallId: null,
      via: null,
      toVoicemail: false,
    });
  }
  return out;
}

/** The host's history reply (a JSON text with `entries`); null when it cannot be read. */
export function hostEntries(reply: unknown): HistoryEntry[] | null {
  let doc: unknown = reply;
  if (typeof reply === 'string') {
    try {
      doc = JSON.parse(reply) as unknown;
    } catch {
      return null;
    }
  }
  const entries = obj(doc)?.entries;
  if (!Array.isArray(entries)) return null;
  const out: HistoryEntry[] = [];
  for (const e of entries) {
    const r = obj(e);
    if (!r || typeof r.id !== 'string' || typeof r.remote !== 'string') continue;
    out.push({
      id: r.id,
      remote: r.remote,
      displayName: nonEmpty(r.displayName) ? r.displayName : null,
      direction: r.direction === 'inbound' ? 'inbound' : 'outbound',
      outcome: typeof r.outcome === 'string' ? r.outcome : 'completed',
      startedAt: seconds(r.startedAt),
      durationSecs: seconds(r.durationSecs),
      sipCallId: nonEmpty(r.sipCallId) ? r.sipCallId : null,
      via: null,
      toVoicemail: false,
    });
  }
  return out;
}

const RECORDED_BY_FRONT_END = new RegExp(`-(${OUTCOMES.join('|')})$`);

/**
 * The engine records a call itself and the front end records the same leg again, so one call
 * can stand twice in the device's list. Entries sharing a Call-ID count once: the front end's
 * record wins, else the newest.
 */
export function oneEntryPerCall(local: HistoryEntry[]): HistoryEntry[] {
  const chosen = new Map<string, HistoryEntry>();
  for (const e of local) {
    if (!e.sipCallId) continue;
    const held = chosen.get(e.sipCallId);
    if (!held) {
      chosen.set(e.sipCallId, e);
      continue;
    }
    const heldOurs = RECORDED_BY_FRONT_END.test(held.id);
    const ours = RECORDED_BY_FRONT_END.test(e.id);
    if ((ours && !heldOurs) || (ours === heldOurs && e.startedAt > held.startedAt)) chosen.set(e.sipCallId, e);
  }
  return local.filter((e) => !e.sipCallId || chosen.get(e.sipCallId) === e);
}

export function mergeHistory(service: HistoryEntry[], local: HistoryEntry[]): HistoryEntry[] {
  const merged = [...service];
  for (const e of oneEntryPerCall(local)) {
    const sameCall = service.some((s) => e.sipCallId !== null && s.sipCallId === e.sipCallId);
    const digits = digitKey(e.remote);
    const sameParty = service.some((s) => digits !== '' && digitKey(s.remote) === digits && Math.abs(s.startedAt - e.startedAt) <= 30);
    if (!sameCall && !sameParty) merged.push(e);
  }
  return merged.sort((a, b) => b.startedAt - a.startedAt);
}

export function afterCutoff(entries: HistoryEntry[], clearedAtMs: number): HistoryEntry[] {
  return clearedAtMs > 0 ? entries.filter((e) => e.startedAt * 1000 > clearedAtMs) : entries;
}

export function missedCount(local: HistoryEntry[], seenAtMs: number): number {
  return oneEntryPerCall(local).filter((e) => e.outcome === 'missed' && e.startedAt * 1000 > seenAtMs).length;
}

export function withoutScheme(remote: string): string {
  return remote.trim().replace(/^sips?:/i, '');
}

// Voicemail messages from the service or from the engine's box, the shown list and where the
// audio is fetched from.
import type { HistoryEntry } from './history-entry';

export type VoicemailState = 'new' | 'heard';

export interface Transcript {
  status: string;
  text: string | null;
}

export interface VoicemailItem {
  id: string;
  caller: string;
  displayName: string | null;
  durationSecs: number;
  leftAt: number;
  state: VoicemailState;
  playbackUrl: string | null;
  boxId: string;
  transcript: Transcript | null;
  summary: string | null;
  urgent: boolean;
}

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';
const trimmedText = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);

export function readTranscript(v: unknown): Transcript | null {
  const t = obj(v);
  if (!t || !nonEmpty(t.status)) return null;
  return { status: t.status, text: trimmedText(t.text) };
}

/** One element of `messages` from `/api/me/voicemail`; null when it is not listed. */
export function serviceMessage(v: unknown): VoicemailItem | null {
  const m = obj(v);
  if (!m || m.folder === 'deleted' || !nonEmpty(m.id) || !nonEmpty(m.caller)) return null;
  const created = typeof m.createdAt === 'string' ? Date.parse(m.createdAt) : Number.NaN;
  return {
    id: m.id,
    caller: m.caller,
    displayName: trimmedText(m.callerName),
    durationSecs: typeof m.durationMs === 'number' && Number.isFinite(m.durationMs) ? Math.round(m.durationMs / 1000) : 0,
    leftAt: Number.isFinite(created) ? Math.floor(created / 1000) : 0,
    state: m.listened === true || m.folder === 'old' ? 'heard' : 'new',
    playbackUrl: `/api/me/voicemail/messages/${encodeURIComponent(m.id)}/audio`,
    boxId: typeof m.boxId === 'string' ? m.boxId : '',
    transcript: readTranscript(m.transcript),
    summary: trimmedText(obj(m.summary)?.text),
    urgent: m.urgent === true,
  };
}

export function serviceMessages(body: unknown): VoicemailItem[] {
  const list = obj(body)?.messages;
  return Array.isArray(list) ? list.map(serviceMessage).filter((m): m is VoicemailItem => m !== null) : [];
}

/**
 * The engine's box (the JSON text of the voicemail command); deleted messages are left out.
 * A message without a known state is shown as heard, so it never counts as unheard.
 */
export function boxMessages(reply: unknown): VoicemailItem[] | null {
  let doc: unknown = reply;
  if (typeof reply === 'string') {
    try {
      doc = JSON.parse(reply) as unknown;
    } catch {
      return null;
    }
  }
  const box = obj(doc);
  if (!box) return null;
  if (box.messages === undefined) return [];
  if (!Array.isArray(box.messages)) return null;
  const out: VoicemailItem[] = [];
  for (const v of box.messages) {
    const m = obj(v);
    if (!m || m.state === 'deleted' || typeof m.id !== 'string' || typeof m.caller !== 'string') continue;
    out.push({
      id: m.id,
      caller: m.caller,
      displayName: trimmedText(m.displayName),
      durationSecs: typeof m.durationSecs === 'number' ? m.durationSecs : 0,
      leftAt: typeof m.leftAt === 'number' ? m.leftAt : 0,
      state: m.state === 'new' ? 'new' : 'heard',
      playbackUrl: nonEmpty(m.playbackUrl) ? m.playbackUrl : null,
      boxId: typeof m.boxId === 'string' ? m.boxId : '',
      transcript: null,
      summary: null,
      urgent: false,
    });
  }
  return out;
}

/** Newest first; with no messages, the calls that ended in voicemail stand in for them. */
export function shownMessages(messages: VoicemailItem[], fallback: HistoryEntry[]): VoicemailItem[] {
  if (messages.length > 0) return [...messages].sort((a, b) => b.leftAt - a.leftAt);
  return fallback.map((e) => ({
    id: e.id,
    caller: e.remote,
    displayName: e.displayName,
    durationSecs: e.durationSecs,
    leftAt: e.startedAt,
    state: 'heard',
    playbackUrl: null,
    boxId: '',
    transcript: null,
    summary: null,
    urgent: false,
  }));
}

export function unheardCount(messages: VoicemailItem[]): number {
  return messages.filter((m) => m.state === 'new').length;
}

export function readHeardSet(text: string | null): Set<string> {
  if (!text) return new Set();
  try {
    const parsed = JSON.parse(text) as unknown;
    return new Set(Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === 'string') : []);
  } catch {
    return new Set();
  }
}

export type AudioSource = { kind: 'direct'; url: string } | { kind: 'fetch'; url: string; bearer: boolean };

/**
 * Where the audio comes from. The bearer token goes only to the service's own origin: an
 * absolute URL elsewhere is fetched without it.
 */
export function audioSource(playbackUrl: string, apiBase: string): AudioSource {
  if (/^(blob|data):/i.test(playbackUrl)) return { kind: 'direct', url: playbackUrl };
  let base: URL | null = null;
  try {
    base = new URL(apiBase);
  } catch {
    base = null;
  }
  if (/^https?:\/\//i.test(playbackUrl)) {
    let sameOrigin = false;
    try {
      sameOrigin = base !== null && new URL(playbackUrl).origin === base.origin;
    } catch {
      sameOrigin = false;
    }
    return { kind: 'fetch', url: playbackUrl, bearer: sameOrigin };
  }
  return { kind: 'fetch', url: `${apiBase}${playbackUrl}`, bearer: true };
}

export function wantsTranscript(m: VoicemailItem): boolean {
  return m.playbackUrl !== null && (m.transcript?.status === 'queued' || m.transcript?.status === 'running');
}

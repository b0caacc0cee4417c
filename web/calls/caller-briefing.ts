// The caller briefing the service streams for the current call: its route comes from the
// capabilities document, its text arrives as event-stream frames.
import { useEffect, useState } from 'preact/hooks';
import { apiBase } from '../app/api-base';
import { apiRequest, type FetchLike } from '../app/api-request';
import { bodyFrames, type StreamFrame } from '../app/event-stream';

export interface Briefing {
  text: string;
  done: boolean;
}

/** The briefing route of a capabilities document: `routes.briefingStream` when it is an API path. */
export function briefingRoute(doc: unknown): string | null {
  const routes = doc && typeof doc === 'object' ? (doc as Record<string, unknown>).routes : null;
  const route = routes && typeof routes === 'object' ? (routes as Record<string, unknown>).briefingStream : null;
  return typeof route === 'string' && route.startsWith('/api/') ? route : null;
}

export type BriefingProgress = Briefing & { failed: boolean };

export const BRIEFING_START: BriefingProgress = { text: '', done: false, failed: false };

/** One frame applied: `error` ends it with nothing shown, `text` appends, `done` marks it done. */
export function applyBriefingFrame(progress: BriefingProgress, frame: StreamFrame): BriefingProgress {
  if (progress.failed) return progress;
  if (frame.event === 'error') return { ...progress, failed: true };
  let data: unknown;
  try {
    data = JSON.parse(frame.data);
  } catch {
    return progress;
  }
  if (frame.event === 'text') {
    const text = data && typeof data === 'object' ? (data as Record<string, unknown>).text : null;
    return typeof text === 'string' ? { ...progress, text: progress.text + text } : progress;
  }
  if (frame.event === 'done') return { ...progress, done: true };
  return progress;
}

/** What the card shows: nothing for a failed or blank briefing. */
export function shownBriefing(progress: BriefingProgress): Briefing | null {
  return progress.failed || progress.text.trim() === '' ? null : { text: progress.text, done: progress.done };
}

/** Streams the briefing for one call key until it ends or `signal` aborts; every failure shows none. */
export async function streamBriefing(
  token: string,
  key: string,
  signal: AbortSignal,
  show: (briefing: Briefing | null) => void,
  fetchImpl: FetchLike = (input, init) => globalThis.fetch(input, init),
): Promise<void> {
  const caps = await apiRequest(token, '/api/me/capabilities', {}, (body) => body, fetchImpl);
  const route = caps.ok ? briefingRoute(caps.data) : null;
  if (!route || signal.aborted) return;
  let progress = BRIEFING_START;
  try {
    const response = await fetchImpl(`${apiBase()}${route}?callId=${encodeURIComponent(key)}`, {
      headers: { authorization: `Bearer ${token}`, accept: 'text/event-stream' },
      signal,
    });
    if (!response.ok || !response.body) return;
    for await (const chunk of bodyFrames(response.body)) {
      for (const frame of chunk) progress = applyBriefingFrame(progress, frame);
      show(shownBriefing(progress));
      if (progress.failed) return;
    }
    show(shownBriefing({ ...progress, done: true }));
  } catch {
    if (!signal.aborted) show(null);
  }
}

/** The briefing of the current call: its key is the SIP call id once the call is past dialling. */
export function useCallerBriefing(token: string | null, key: string | null): Briefing | null {
  const [briefing, setBriefing] = useState<Briefing | null>(null);
  useEffect(() => {
    setBriefing(null);
    if (!token || !key) return;
    const abort = new AbortController();
    void streamBriefing(token, key, abort.signal, (next) => {
      if (!abort.signal.aborted) setBriefing(next);
    });
    return () => abort.abort();
  }, [token, key]);
  return briefing;
}

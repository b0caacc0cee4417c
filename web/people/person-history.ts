// A person's call history: the device's own calls with that number until the service's timeline
// answers, then the timeline's calls.
import { apiRequest } from '../app/api-request';
import { digitKey, strictDialable } from './format';
import { timelineCallEntries, withoutScheme, type HistoryEntry } from './history-entry';

export const PERSON_HISTORY_SHOWN = 6;
const TIMELINE_LIMIT = 20;

/** The local entries with this number, voicemail left out, newest first. */
export function localPersonRows(local: readonly HistoryEntry[], number: string): HistoryEntry[] {
  const key = digitKey(withoutScheme(number));
  if (key === '') return [];
  return local.filter((e) => e.outcome !== 'voicemail' && digitKey(withoutScheme(e.remote)) === key).sort((a, b) => b.startedAt - a.startedAt);
}

/** The timeline path for a number, or null when the number is not one that can be dialled. */
export function timelinePath(number: string): string | null {
  const peer = strictDialable(number);
  return peer === null ? null : `/api/me/timeline?peer=${encodeURIComponent(peer)}&limit=${TIMELINE_LIMIT}`;
}

/** The service's calls with this number; null when there is nothing to ask or the answer failed. */
export async function servicePersonRows(token: string | null, number: string): Promise<HistoryEntry[] | null> {
  const path = timelinePath(number);
  if (!token || path === null) return null;
  const result = await apiRequest(token, path, {}, timelineCallEntries);
  return result.ok ? result.data : null;
}

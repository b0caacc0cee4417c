// Conversation records from the service: threads, messages, the answers of the chat requests,
// the stream's changes, and the titles and day labels the messages page draws.
import type { Locale } from '../i18n/text';
import { dayLabel } from '../people/format';

export interface ChatMember {
  extension: string;
  displayName: string;
}

export interface ChatThread {
  id: string;
  kind: 'direct' | 'group';
  subject: string | null;
  members: ChatMember[];
  peer: ChatMember;
  lastEventAt: string;
  lastText: string | null;
  unread: number;
}

export interface ChatMessage {
  id: string;
  at: string;
  direction: 'in' | 'out';
  text: string;
  actor: string | null;
}

const objectOf = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const textOr = (value: unknown, fallback: string): string => (typeof value === 'string' ? value : fallback);

function readMember(value: unknown): ChatMember {
  const o = objectOf(value);
  return { extension: textOr(o.extension, ''), displayName: textOr(o.displayName, '') };
}

export function readThread(value: unknown): ChatThread | null {
  const o = objectOf(value);
  if (typeof o.id !== 'string' || o.id === '') return null;
  const subject = typeof o.subject === 'string' && o.subject.trim() !== '' ? o.subject.trim() : null;
  const unread = typeof o.unread === 'number' && Number.isFinite(o.unread) ? Math.max(0, Math.trunc(o.unread)) : 0;
  return {
    id: o.id,
    kind: o.kind === 'group' ? 'group' : 'direct',
    subject,
    members: Array.isArray(o.members) ? o.members.map(readMember) : [],
    peer: readMember(o.peer),
    lastEventAt: textOr(o.lastEventAt, ''),
    lastText: typeof o.lastText === 'string' ? o.lastText : null,
    unread,
  };
}

const listOf = <T>(value: unknown, read: (v: unknown) => T | null): T[] =>
  Array.isArray(value) ? value.map(read).filter((x): x is T => x !== null) : [];

export function readThreads(body: unknown): ChatThread[] {
  return listOf(objectOf(body).threads, readThread);
}

export function readMessage(value: unknown): ChatMessage | null {
  const o = objectOf(value);
  if (typeof o.id !== 'string' || o.id === '') return null;
  return {
    id: o.id,
    at: textOr(o.at, ''),
    direction: o.direction === 'out' ? 'out' : 'in',
    text: textOr(o.text, ''),
    actor: typeof o.actor === 'string' ? o.actor : null,
  };
}

export function readMessages(body: unknown): ChatMessage[] {
  return listOf(objectOf(body).messages, readMessage);
}

/** The message a successful send adds to the open thread. */
export function sentMessage(body: unknown, text: string, now: number): ChatMessage {
  const event = objectOf(objectOf(body).event);
  return {
    id: textOr(event.id, ''),
    at: textOr(event.at, new Date(now).toISOString()),
    direction: 'out',
    text: textOr(event.text, text),
    actor: null,
  };
}

export function readReadCount(body: unknown): number {
  const read = objectOf(body).read;
  return typeof read === 'number' && Number.isFinite(read) ? Math.max(0, Math.trunc(read)) : 0;
}

export function readCreatedThreadId(body: unknown): string {
  return textOr(objectOf(objectOf(body).thread).id, '');
}

/** A `chat` event: changed threads replace or join the list, removed ids leave it; newest first. */
export function applyChatChange(threads: readonly ChatThread[], data: unknown): ChatThread[] {
  const o = objectOf(data);
  const changed = listOf(o.changed, readThread);
  const removed = new Set(Array.isArray(o.removed) ? o.removed.filter((x): x is string => typeof x === 'string') : []);
  const next = threads.filter((t) => !removed.has(t.id));
  for (const thread of changed) {
    const at = next.findIndex((t) => t.id === thread.id);
    if (at >= 0) next[at] = thread;
    else next.push(thread);
  }
  // Stable, so threads with the same time keep their order.
  return next.sort((a, b) => (a.lastEventAt < b.lastEventAt ? 1 : a.lastEventAt > b.lastEventAt ? -1 : 0));
}

export const unreadTotal = (threads: readonly ChatThread[]): number => threads.reduce((sum, t) => sum + t.unread, 0);

const memberName = (m: ChatMember): string => m.displayName || m.extension;

export function membersLine(thread: ChatThread): string {
  return thread.members.map(memberName).filter((n) => n !== '').join(', ');
}

export function threadTitle(thread: ChatThread): string {
  if (thread.kind === 'group') return thread.subject ?? membersLine(thread);
  return thread.peer.displayName || thread.peer.extension || thread.members[0]?.displayName || '';
}

/** The number a thread row shows beside its avatar: the peer's extension, else the first member's. */
export function threadNumber(thread: ChatThread): string {
  return thread.peer.extension || thread.members[0]?.extension || '';
}

/** "Today", "Yesterday" or day and short month; empty for a time that does not read. */
export function chatDayLabel(at: string, locale: Locale, words: { today: string; yesterday: string }, now: number): string {
  const ms = Date.parse(at);
  if (!Number.isFinite(ms)) return '';
  return dayLabel(ms / 1000, locale, words, now);
}

/** For each message, the day label to draw before it, or null when it is the same day as the one before. */
export function dayBreaks(messages: readonly ChatMessage[], label: (at: string) => string): (string | null)[] {
  let previous: string | null = null;
  return messages.map((m, i) => {
    const current = label(m.at);
    const shown = i === 0 || current !== previous ? current : null;
    previous = current;
    return shown;
  });
}

// Call-back reminders set while a call rings: newest first, one per number, at most 20. The
// call controller writes them and Recents shows them, both through the one store below, so a
// dismissal is never undone by a stale copy.
import { readLocal, writeLocal } from '../app/local-store';
import { withoutScheme } from './history-entry';
import { REMINDERS_KEY } from '../app/storage-keys';

const LIMIT = 20;

export interface CallbackReminder {
  number: string;
  name: string | null;
  at: number;
}

export function readReminders(text: string | null): CallbackReminder[] {
  if (!text) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const out: CallbackReminder[] = [];
  for (const item of parsed) {
    if (!item || typeof item !== 'object') continue;
    const r = item as Record<string, unknown>;
    if (typeof r.number !== 'string' || typeof r.at !== 'number') continue;
    out.push({ number: r.number, name: typeof r.name === 'string' ? r.name : null, at: r.at });
  }
  return out;
}

export function addReminder(list: CallbackReminder[], remote: string, name: string | null, nowMs: number): CallbackReminder[] {
  const number = withoutScheme(remote);
  return [{ number, name, at: nowMs }, ...list.filter((r) => withoutScheme(r.number) !== number)].slice(0, LIMIT);
}

export function dismissReminder(list: CallbackReminder[], number: string): CallbackReminder[] {
  const key = withoutScheme(number);
  return list.filter((r) => withoutScheme(r.number) !== key);
}

export class ReminderStore {
  private listeners = new Set<() => void>();
  list: CallbackReminder[] = readReminders(readLocal(REMINDERS_KEY));

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  add(remote: string, name: string | null, nowMs: number): void {
    this.put(addReminder(this.list, remote, name, nowMs));
  }

  dismiss(number: string): void {
    const next = dismissReminder(this.list, number);
    if (next.length !== this.list.length) this.put(next);
  }

  private put(list: CallbackReminder[]): void {
    writeLocal(REMINDERS_KEY, JSON.stringify(list));
    this.list = list;
    for (const l of [...this.listeners]) l();
  }
}

/** The page's one reminder list. */
export const reminders = new ReminderStore();

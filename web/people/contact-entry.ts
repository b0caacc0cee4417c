// One person as the screens see them, and the readers that turn the service's phone book,
// favourites, own contacts and caller context into it; the join of phone book and colleagues.
import { digitKey } from './format';
import { displayPresence, phoneBookPresence, type Colleague, type DisplayPresence } from './presence';

export interface ContactEntry {
  id: string;
  name: string;
  number: string;
  company: string | null;
  speedDial: string | null;
  presence: DisplayPresence | null;
}

export type FavouriteKind = 'extension' | 'contact';

export interface Favourite {
  id: string;
  targetId: string;
  kind: FavouriteKind;
  ordinal: number;
  name: string;
  number: string | null;
}

export interface PersonalContact {
  id: string;
  number: string;
  email: string | null;
  name: string;
  company: string | null;
}

export interface CallerContext {
  number: string;
  contact: { id: string; displayName: string; source: 'contact' | 'phonebook' | 'colleague' } | null;
  lastInteraction: { kind: string; at: string; direction: string } | null;
}

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const trimmed = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const nonEmpty = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

/** Same digits, and a number without digits matches nothing. */
export function sameDigits(a: string, b: string): boolean {
  const key = digitKey(a);
  return key !== '' && key === digitKey(b);
}

/** The first item with each number's digits: what a `find` with `sameDigits` gives, without walking the list. */
export function firstByDigits<T>(items: readonly T[], numberOf: (item: T) => string): Map<string, T> {
  const out = new Map<string, T>();
  for (const item of items) {
    const key = digitKey(numberOf(item));
    if (key !== '' && !out.has(key)) out.set(key, item);
  }
  return out;
}

export function readPhoneBook(body: unknown): ContactEntry[] {
  const results = obj(body)?.results;
  if (!Array.isArray(results)) return [];
  const out: ContactEntry[] = [];
  for (const element of results) {
    const r = obj(element);
    const number = trimmed(r?.number);
    const name = trimmed(r?.name);
    if (!r || number === '' || name === '') continue;
    out.push({
      id: nonEmpty(r.id) ?? number,
      name,
      number,
      company: trimmed(r.company) || null,
      speedDial: nonEmpty(r.speedDial),
      presence: phoneBookPresence(r.presence),
    });
  }
  return out;
}

/** The phone book joined with live colleagues; `matched` records which extension ids a phone-book entry took. */
export function mergeContacts(phoneBook: readonly ContactEntry[], colleagues: readonly Colleague[] | null, ownNumber: string): { contacts: ContactEntry[]; matched: Set<string> } {
  const matched = new Set<string>();
  let contacts: ContactEntry[];
  if (!colleagues) contacts = [...phoneBook];
  else {
    const used = new Set<Colleague>();
    // Matched by digits through an index: a search per entry made a snapshot of 5 000 colleagues
    // against 5 000 entries take seconds.
    const byDigits = firstByDigits(colleagues, (c) => c.number);
    contacts = phoneBook.map((entry) => {
      const colleague = byDigits.get(digitKey(entry.number));
      if (!colleague) return { ...entry, presence: null };
      used.add(colleague);
      matched.add(colleague.extensionId);
      return { ...entry, presence: displayPresence(colleague.state) };
    });
    for (const c of colleagues) {
      if (used.has(c)) continue;
      contacts.push({ id: c.extensionId, name: c.displayName, number: c.number, company: null, speedDial: null, presence: displayPresence(c.state) });
    }
  }
  return { contacts: contacts.filter((c) => !sameDigits(c.number, ownNumber)), matched };
}

export function readFavourites(body: unknown): Favourite[] {
  const list = obj(body)?.favourites;
  if (!Array.isArray(list)) return [];
  const out: Favourite[] = [];
  for (const element of list) {
    const f = obj(element);
    const id = nonEmpty(f?.id);
    const targetId = nonEmpty(f?.targetId);
    if (!f || !id || !targetId || (f.kind !== 'extension' && f.kind !== 'contact')) continue;
    out.push({
      id,
      targetId,
      kind: f.kind,
      ordinal: typeof f.ordinal === 'number' && Number.isFinite(f.ordinal) ? f.ordinal : 0,
      name: typeof f.name === 'string' ? f.name : '',
      number: nonEmpty(f.number),
    });
  }
  return out.sort((a, b) => a.ordinal - b.ordinal);
}

/** The locally kept favourite numbers; anything unreadable is no favourite. */
export function readLocalFavourites(text: string | null): string[] {
  if (text === null) return [];
  try {
    const list: unknown = JSON.parse(text);
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

/** Moves one element; indexes out of range or equal give null (nothing moves). */
export function moved<T>(list: readonly T[], from: number, to: number): T[] | null {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return null;
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item as T);
  return next;
}

const phoneOf = (v: unknown): string => {
  if (typeof v === 'string') return v.trim();
  const o = obj(v);
  return o ? trimmed(o.number) || trimmed(o.e164) : '';
};
const emailOf = (v: unknown): string => {
  if (typeof v === 'string') return v.trim();
  const o = obj(v);
  return o ? trimmed(o.address) || trimmed(o.email) : '';
};

export function readPersonalContact(element: unknown): PersonalContact | null {
  const c = obj(element);
  const id = c?.id;
  if (!c || (typeof id !== 'string' && typeof id !== 'number') || String(id) === '') return null;
  const handles = Array.isArray(c.handles) ? c.handles.map(obj) : [];
  const phoneHandle = handles.find((h) => h?.kind === 'phone');
  const emailHandle = handles.find((h) => h?.kind === 'email');
  const number = phoneHandle ? phoneOf(phoneHandle.value) : Array.isArray(c.phones) && c.phones.length > 0 ? phoneOf(c.phones[0]) : phoneOf(c.number);
  if (number === '') return null;
  const email = emailHandle ? emailOf(emailHandle.value) : Array.isArray(c.emails) && c.emails.length > 0 ? emailOf(c.emails[0]) : emailOf(c.email);
  return {
    id: String(id),
    number,
    email: email === '' ? null : email,
    name: nonEmpty(c.displayName) ?? nonEmpty(c.name) ?? number,
    company: trimmed(c.company) || null,
  };
}

export function readPersonalContacts(body: unknown): PersonalContact[] {
  const o = obj(body);
  const list = Array.isArray(body) ? body : Array.isArray(o?.contacts) ? o.contacts : Array.isArray(o?.items) ? o.items : [];
  return (list as unknown[]).map(readPersonalContact).filter((c): c is PersonalContact => c !== null);
}

/** The create body of an own contact. */
export function newContactBody(name: string, number: string, email: string, company: string): Record<string, unknown> {
  const handles: Record<string, unknown>[] = [{ kind: 'phone', label: 'Work', value: number.trim() }];
  if (email.trim() !== '') handles.push({ kind: 'email', value: email.trim().toLowerCase() });
  const body: Record<string, unknown> = { displayName: name.trim(), handles };
  if (company.trim() !== '') body.company = company.trim();
  return body;
}

const SOURCES = ['contact', 'phonebook', 'colleague'] as const;

export function readCallerContext(body: unknown): CallerContext {
  const o = obj(body) ?? {};
  const c = obj(o.contact);
  const last = obj(o.lastInteraction);
  const source = c?.source;
  return {
    number: typeof o.number === 'string' ? o.number : '',
    contact:
      c && nonEmpty(c.displayName) && typeof source === 'string' && (SOURCES as readonly string[]).includes(source)
        ? { id: typeof c.id === 'string' ? c.id : String(c.id ?? ''), displayName: c.displayName as string, source: source as (typeof SOURCES)[number] }
        : null,
    lastInteraction: last && nonEmpty(last.at) ? { kind: String(last.kind ?? ''), at: last.at as string, direction: String(last.direction ?? '') } : null,
  };
}

/** Core search answer entries as contact entries. */
export function readCoreSearch(text: unknown): ContactEntry[] {
  let body: unknown = text;
  if (typeof text === 'string') {
    try {
      body = JSON.parse(text);
    } catch {
      return [];
    }
  }
  const entries = obj(body)?.entries;
  if (!Array.isArray(entries)) return [];
  const out: ContactEntry[] = [];
  for (const element of entries) {
    const e = obj(element);
    const number = nonEmpty(e?.number);
    if (!e || !number) continue;
    out.push({
      id: nonEmpty(e.id) ?? number,
      name: nonEmpty(e.displayName) ?? nonEmpty(e.display_name) ?? number,
      number,
      company: nonEmpty(e.department),
      speedDial: null,
      presence: null,
    });
  }
  return out;
}

// What the transfer and add-call sheets offer for a typed query (directory suggestions, the
// exact match, whether the query can be confirmed as a number, the name the button shows), and
// the keypad tab's contact matches and quick tiles.
import { sameDigits, type ContactEntry } from '../people/contact-entry';
import { search } from '../people/search-ranking';

/** A typed target that reads as a number: "+", a digit, "*" or "#", then dial characters, 2 digits at least. */
export function looksLikeNumber(q: string): boolean {
  return /^[+\d*#][\d\s()+*#-]*$/.test(q) && (q.match(/\d/g)?.length ?? 0) >= 2;
}

export function dialDigits(q: string): string {
  return q.replace(/[^\d+*#]/g, '');
}

const QUERY_LIMIT = 6;
const IDLE_LIMIT = 5;

/** With a query the best matches; without, favourites, then available, then on-call colleagues. */
export function suggestions(contacts: readonly ContactEntry[], favourites: readonly ContactEntry[], q: string, excluded: readonly string[]): ContactEntry[] {
  const allowed = (c: ContactEntry) => !excluded.some((n) => sameDigits(n, c.number));
  if (q !== '') return search(q, contacts.filter(allowed), QUERY_LIMIT).map((m) => m.item);
  const out: ContactEntry[] = [];
  const seen = new Set<string>();
  const take = (list: readonly ContactEntry[]) => {
    for (const c of list) {
      if (out.length >= IDLE_LIMIT) return;
      if (c.presence === null || !allowed(c) || seen.has(c.number)) continue;
      seen.add(c.number);
      out.push(c);
    }
  };
  take(favourites);
  take(contacts.filter((c) => c.presence === 'registered'));
  take(contacts.filter((c) => c.presence === 'on-call'));
  return out;
}

export function exactMatch(contacts: readonly ContactEntry[], q: string): ContactEntry | null {
  return q === '' ? null : (contacts.find((c) => sameDigits(c.number, q)) ?? null);
}

/** A long name gives way to its first word on a button. */
export function buttonName(name: string): string {
  return name.length > 24 ? (name.trim().split(/\s+/)[0] ?? name) : name;
}

export interface TargetView {
  q: string;
  suggestions: ContactEntry[];
  choice: ContactEntry | null;
  canConfirm: boolean;
  /** The "Use this number" row: a number nobody in the directory has. */
  offerNumber: boolean;
  /** What confirming sends. */
  number: string;
  name: string | null;
}

export function targetView(input: { contacts: readonly ContactEntry[]; favourites: readonly ContactEntry[]; query: string; picked: ContactEntry | null; excluded: readonly string[] }): TargetView {
  const q = input.query.trim();
  const exact = exactMatch(input.contacts, q);
  const choice = input.picked ?? exact;
  const numberLike = looksLikeNumber(q);
  return {
    q,
    suggestions: suggestions(input.contacts, input.favourites, q, input.excluded),
    choice,
    canConfirm: choice !== null || numberLike,
    offerNumber: numberLike && exact === null,
    number: choice?.number ?? q,
    name: choice?.name ?? null,
  };
}

const MATCHES = 3;
const TILES = 3;

/** The best matches for the typed number, without the contact that has exactly that number. */
export function keypadMatches(contacts: readonly ContactEntry[], number: string, exact: ContactEntry | null): ContactEntry[] {
  if (number === '') return [];
  return search(number, contacts, MATCHES + 1)
    .map((m) => m.item)
    .filter((c) => c !== exact)
    .slice(0, MATCHES);
}

/** The first favourites, or without any, the first people whose presence is known and not offline. */
export function quickTiles(favourites: readonly ContactEntry[], contacts: readonly ContactEntry[]): ContactEntry[] {
  if (favourites.length > 0) return favourites.slice(0, TILES);
  return contacts.filter((c) => c.presence !== null && c.presence !== 'offline').slice(0, TILES);
}


// The ranking every search box uses: name prefixes first, then numbers, keypad letters and
// substrings; highlighting splits a name into text pieces, never markup.

export interface Searchable {
  name: string;
  company?: string | null;
  number?: string | null;
  speedDial?: string | null;
}

export type MatchField = 'name' | 'speed' | 'number' | 't9' | 'company';

export interface Match<T> {
  item: T;
  score: number;
  field: MatchField | null;
}

// Every keystroke folds every name again; the same names come back, so their folded forms are kept
// (bounded, so a long session of changing lists cannot grow it without end).
const folded = new Map<string, string>();
const FOLD_CACHE_MAX = 50_000;

export function fold(text: string): string {
  let out = folded.get(text);
  if (out === undefined) {
    out = text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
    if (folded.size >= FOLD_CACHE_MAX) folded.clear();
    folded.set(text, out);
  }
  return out;
}

const KEYS: Record<string, string> = { a: '2', b: '2', c: '2', d: '3', e: '3', f: '3', g: '4', h: '4', i: '4', j: '5', k: '5', l: '5', m: '6', n: '6', o: '6', p: '7', q: '7', r: '7', s: '7', t: '8', u: '8', v: '8', w: '9', x: '9', y: '9', z: '9' };
// The key of each ASCII character ('' for the ones without one), looked up by character code.
const KEY_OF: readonly string[] = Array.from({ length: 128 }, (_, code) => {
  const c = String.fromCharCode(code);
  return /[0-9]/.test(c) ? c : (KEYS[c] ?? '');
});

export function keypadDigits(text: string): string {
  // Joined rather than added up character by character: a string built with += is a chain of
  // pieces that the first comparison flattens, and the first number query compared thousands.
  const out: string[] = [];
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 128) out.push(KEY_OF[code]!);
  }
  return out.join('');
}

const DIAL_LIKE = /^[0-9\s+()*#-]*$/;
const words = (folded: string) => folded.split(/[\s.-]+/).filter((w) => w !== '');
const digitsOf = (text: string | null | undefined) => (text ?? '').replace(/[^0-9]/g, '');

// What a name and a number are matched by, kept like the folded names: every keystroke ranks
// the same 5 000 entries again, and splitting each name anew was most of a keystroke's work.
interface NameKeys {
  words: string[];
  /** Keypad digits of the whole name and of each word. */
  t9: string[];
}
const nameKeys = new Map<string, NameKeys>();
const numberDigits = new Map<string, string>();

function nameKeysOf(name: string): NameKeys {
  let keys = nameKeys.get(name);
  if (keys === undefined) {
    // Both at once, so every kept entry has one shape: the keypad digits added later, when the
    // first number query needed them, gave the ranking two shapes to handle and made the
    // engine throw its compiled ranking away inside that keystroke.
    const w = words(name);
    keys = { words: w, t9: [name, ...w].map(keypadDigits) };
    if (nameKeys.size >= FOLD_CACHE_MAX) nameKeys.clear();
    nameKeys.set(name, keys);
  }
  return keys;
}

function numberOf(text: string | null | undefined): string {
  if (!text) return '';
  let out = numberDigits.get(text);
  if (out === undefined) {
    out = digitsOf(text);
    if (numberDigits.size >= FOLD_CACHE_MAX) numberDigits.clear();
    numberDigits.set(text, out);
  }
  return out;
}

/** Everything one entry is matched by. */
interface EntryKeys {
  name: string;
  names: NameKeys;
  number: string;
  /** The folded company, '' without one. */
  company: string;
  speedDial: string | null | undefined;
}

const keysOf = (c: Searchable): EntryKeys => {
  const name = fold(c.name);
  return { name, names: nameKeysOf(name), number: numberOf(c.number), company: c.company ? fold(c.company) : '', speedDial: c.speedDial };
};

/** What a query is matched with, worked out once per search rather than once per entry. */
interface Query {
  q: string;
  blank: boolean;
  /** The query's digits when it looks like a number, else null. */
  key: string | null;
}

const prepare = (query: string): Query => {
  const q = fold(query);
  return { q, blank: q.trim() === '', key: DIAL_LIKE.test(query) && /[0-9]/.test(query) ? digitsOf(query) : null };
};

export type Rank = Readonly<{ score: number; field: MatchField | null }>;

// The few answers a ranking gives, made once: a keystroke ranks thousands of entries.
const ranked = (score: number, field: MatchField | null): Rank => Object.freeze({ score, field });
const ALL = ranked(0, null);
const NAME_START = ranked(100, 'name');
const SPEED = ranked(95, 'speed');
const WORD_START = ranked(90, 'name');
const NUMBER_START = ranked(85, 'number');
const NAME_INSIDE = ranked(70, 'name');
const NUMBER_INSIDE = ranked(60, 'number');
const KEYPAD = ranked(55, 't9');
const COMPANY = ranked(50, 'company');
const DIGITS_INSIDE = ranked(40, 'number');

export function rank(query: string, c: Searchable): Rank | null {
  return rankKeys(prepare(query), keysOf(c));
}

const anyStartsWith = (list: readonly string[], start: string) => {
  for (const w of list) if (w.startsWith(start)) return true;
  return false;
};

function rankKeys({ q, blank, key }: Query, c: EntryKeys): Rank | null {
  if (blank) return ALL;
  const name = c.name;
  if (name.startsWith(q)) return NAME_START;
  if (anyStartsWith(c.names.words, q)) return WORD_START;
  const number = c.number;
  if (key !== null) {
    if (c.speedDial && c.speedDial === key) return SPEED;
    if (number.startsWith(key)) return NUMBER_START;
    if (key.length >= 3 && number.includes(key)) return NUMBER_INSIDE;
    if (key.length >= 2 && anyStartsWith(c.names.t9, key)) return KEYPAD;
    return null;
  }
  if (name.includes(q)) return NAME_INSIDE;
  if (c.company !== '' && c.company.includes(q)) return COMPANY;
  if (number !== '' && number.includes(q)) return DIGITS_INSIDE;
  return null;
}

const collator = new Intl.Collator('en');

/** Items in the order ties are broken in: English collation of the folded names. */
export function inTieOrder<T extends Searchable>(items: readonly T[]): T[] {
  return [...items].sort((a, b) => collator.compare(fold(a.name), fold(b.name)));
}

export function search<T extends Searchable>(query: string, items: readonly T[], limit?: number): Match<T>[] {
  const out: (Match<T> & { folded: string })[] = [];
  const prepared = prepare(query);
  for (const item of items) {
    const keys = keysOf(item);
    const r = rankKeys(prepared, keys);
    if (r) out.push({ item, score: r.score, field: r.field, folded: keys.name });
  }
  out.sort((a, b) => b.score - a.score || collator.compare(a.folded, b.folded));
  const kept = limit === undefined ? out : out.slice(0, limit);
  return kept.map(({ item, score, field }) => ({ item, score, field }));
}

/**
 * A list searched on every keystroke, made ready when the list changes: in tie order, with
 * every entry's keys (keypad digits too) worked out, so a keystroke only compares.
 */
export interface SearchPool<T> {
  readonly items: readonly T[];
  readonly keys: readonly EntryKeys[];
  /** The last search's matches, kept so that a query that only grows looks at them alone. */
  readonly last: LastSearch;
}

/**
 * Scratch a pool's searches reuse: a keystroke writes positions and scores into these rather
 * than allocating a list and an object per match, which the collector then had to clear inside
 * later keystrokes.
 */
interface LastSearch {
  /** The folded query of the last search when it was a name query (not blank, not a number), else null. */
  q: string | null;
  /** Its matches' pool positions, in pool order, `count` of them. */
  matched: Int32Array;
  count: number;
  /** The next search's matches, swapped with `matched` once it is done. */
  next: Int32Array;
  /** The score bucket of each of the next search's matches. */
  buckets: Uint8Array;
  /** Matches per score bucket, then where each bucket starts in the answer. */
  perBucket: Int32Array;
}

// Every score a ranking gives, best first; a match is placed by the index of its score here.
const SCORES = [100, 95, 90, 85, 70, 60, 55, 50, 40, 0] as const;
const BUCKET_OF = new Uint8Array(101);
SCORES.forEach((s, i) => (BUCKET_OF[s] = i));

const lastSearchOf = (size: number): LastSearch => ({ q: null, matched: new Int32Array(size), count: 0, next: new Int32Array(size), buckets: new Uint8Array(size), perBucket: new Int32Array(SCORES.length) });

export function searchPoolOf<T extends Searchable>(items: readonly T[]): SearchPool<T> {
  const sorted = inTieOrder(items);
  const pool = { items: sorted, keys: sorted.map(keysOf), last: lastSearchOf(sorted.length) };
  warmUp();
  return pool;
}

// A few entries and queries that take every path of the ranking once. The engine compiles the
// ranking for the paths it has seen; the first query of a new kind (the first number, the first
// three digits) then threw that code away and ran 5 000 entries slowly while compiling again,
// inside the keystroke. Taking the paths here, when a list is made ready, moves that cost there.
const WARM_POOL: SearchPool<Searchable> = (() => {
  const items: Searchable[] = [
    { name: 'Ana Souza', company: 'Acme', number: '2001', speedDial: '12' },
    { name: 'Jane Roe', company: null, number: '+55 11 98765-4321', speedDial: null },
    { name: 'Bruno 3049', number: '7001' },
  ];
  return { items, keys: items.map(keysOf), last: lastSearchOf(items.length) };
})();
// Growing queries among them, so the search that looks only at the last matches runs too.
const WARM_QUERIES = ['', 'a', 'an', 'ana', 'sou', 'ne', 'acme', '001', 'zz', '1', '12', '20', '876', '52', '763', '304', '999', '+55 (11)', 'b', 'br', ''];
function warmUp(): void {
  for (const q of WARM_QUERIES) searchIn(WARM_POOL, q);
}

/**
 * The pool's matches, best first, ties in pool order: the same order `search` gives.
 *
 * A name query that extends the last one (its folded text starts with the last one's) matches
 * only entries the last one matched: every name rule is a prefix or substring test, which a
 * longer query can only fail more often. Number queries do not narrow this way (a speed dial
 * must equal the digits, and substring and keypad matches start at a length), so they and
 * anything else look at the whole pool.
 */
export function searchIn<T>(pool: SearchPool<T>, query: string): readonly T[] {
  const prepared = prepare(query);
  const { items, keys, last } = pool;
  const nameQuery = !prepared.blank && prepared.key === null;
  const narrow = nameQuery && last.q !== null && prepared.q.startsWith(last.q);
  const from = narrow ? last.matched : null;
  const size = from === null ? items.length : last.count;
  const next = last.next;
  const { buckets, perBucket } = last;
  perBucket.fill(0);
  let count = 0;
  for (let k = 0; k < size; k++) {
    const i = from === null ? k : from[k]!;
    const r = rankKeys(prepared, keys[i]!);
    if (r === null) continue;
    const b = BUCKET_OF[r.score]!;
    next[count] = i;
    buckets[count] = b;
    perBucket[b]!++;
    count++;
  }
  last.next = last.matched;
  last.matched = next;
  last.count = count;
  last.q = nameQuery ? prepared.q : null;
  // Every entry in one score (a first letter most names start with, a blank query): that is the
  // pool itself, in its order.
  if (count === items.length && perBucket.some((n) => n === count)) return items;
  const out = new Array<T>(count);
  let at = 0;
  for (let b = 0; b < perBucket.length; b++) {
    const n = perBucket[b]!;
    perBucket[b] = at;
    at += n;
  }
  for (let k = 0; k < count; k++) out[perBucket[buckets[k]!]!++] = items[next[k]!]!;
  return out;
}

export interface Piece {
  text: string;
  marked: boolean;
}

/**
 * Where a name's highlight starts for a query, -1 for none; it is as long as the folded query.
 * Rows compare this number, so a row whose mark did not move is not drawn again.
 */
export function markAt(name: string, query: string): number {
  const q = fold(query);
  if (q === '' || DIAL_LIKE.test(query.trim())) return -1;
  const folded = fold(name);
  return folded.length !== name.length ? -1 : folded.indexOf(q);
}

/** A name in pieces around its mark (from `markAt`), text only. */
export function piecesAround(name: string, at: number, length: number): Piece[] {
  if (at < 0) return [{ text: name, marked: false }];
  return [
    { text: name.slice(0, at), marked: false },
    { text: name.slice(at, at + length), marked: true },
    { text: name.slice(at + length), marked: false },
  ].filter((p) => p.text !== '');
}

export function highlight(name: string, query: string): Piece[] {
  return piecesAround(name, markAt(name, query), fold(query).length);
}

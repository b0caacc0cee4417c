// What the Team tab lists: colleagues and everyone else, own contacts added once, department
// chips, search results over both segments, and the number a query offers to dial.
import type { ContactEntry, PersonalContact } from './contact-entry';
import type { Locale } from '../i18n/text';
import { dateFormat, digitKey } from './format';
import { searchIn, searchPoolOf, type SearchPool } from './search-ranking';

export type PeopleSegment = 'team' | 'contacts';

export interface DeptRef {
  id: string;
  name: string;
  color: string;
  icon: string;
}

export interface ListInputs {
  source: readonly ContactEntry[];
  own: readonly PersonalContact[];
  /** True when the company directory knows the number. */
  inDirectory(number: string): boolean;
  showUnregistered: boolean;
}

export function isColleague(entry: ContactEntry, inDirectory: (n: string) => boolean): boolean {
  return entry.presence !== null || inDirectory(entry.number);
}

export function teamList(i: ListInputs): ContactEntry[] {
  return i.source.filter((e) => isColleague(e, i.inDirectory) && (i.showUnregistered || e.presence !== 'offline'));
}

export function contactsList(i: ListInputs): ContactEntry[] {
  const others = i.source.filter((e) => !isColleague(e, i.inDirectory));
  const known = new Set(others.map((e) => digitKey(e.number)));
  const own = i.own
    .filter((c) => !known.has(digitKey(c.number)))
    .map((c): ContactEntry => ({ id: `pc-${c.id}`, name: c.name, number: c.number, company: c.company, speedDial: null, presence: null }));
  return [...others, ...own];
}

export function byName(list: readonly ContactEntry[], locale: string): ContactEntry[] {
  const collator = new Intl.Collator(locale);
  return [...list].sort((a, b) => collator.compare(a.name, b.name));
}

/** The directory's departments that have members, in its order, then the others seen on members. */
export function departmentChips(members: readonly ContactEntry[], directory: readonly DeptRef[], deptOf: (number: string) => DeptRef | null): DeptRef[] {
  const seen: DeptRef[] = [];
  for (const m of members) {
    const d = deptOf(m.number);
    if (d && !seen.some((x) => x.id === d.id)) seen.push(d);
  }
  const fromDirectory = directory.filter((d) => seen.some((x) => x.id === d.id));
  return [...fromDirectory, ...seen.filter((d) => !directory.some((x) => x.id === d.id))];
}

/** Everyone a search looks at, both segments, made ready once per list change. */
export function searchPool(team: readonly ContactEntry[], contacts: readonly ContactEntry[]): SearchPool<ContactEntry> {
  return searchPoolOf([...team, ...contacts]);
}

export function results(query: string, pool: SearchPool<ContactEntry>): readonly ContactEntry[] {
  return searchIn(pool, query);
}

/** The number a query with no match offers to call, or null when it does not look like one. */
export function dialableQuery(query: string): string | null {
  const q = query.trim();
  if (!/^(\+|[0-9])[0-9\s()+-]/.test(q)) return null;
  return q.replace(/[^0-9+*#]/g, '');
}

/** Widths of the placeholder rows' two lines, in percent. */
export function skeletonWidths(row: number): [number, number] {
  return [46 + ((row * 17) % 32), 24 + ((row * 11) % 22)];
}

/** Two-digit hour and minute of an end time, or null when it does not parse. */
export function untilTime(iso: string | null, locale: Locale): string | null {
  if (!iso) return null;
  const at = Date.parse(iso);
  if (!Number.isFinite(at)) return null;
  // The drawn rows of people away each show one; a formatter made per row cost more than the row.
  return dateFormat(locale, { hour: '2-digit', minute: '2-digit' }).format(at);
}

/** A new contact can be saved with a name and a number of at least two dialable characters. */
export function canSaveContact(name: string, number: string): boolean {
  return name.trim() !== '' && /^\+?[0-9][0-9\s()-]+$/.test(number.trim());
}
